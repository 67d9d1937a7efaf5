#include "join/level_batches.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/copy_bytes.h"
#include "base/text_syntax.h"
#include "join/rows.h"

namespace natjoin {

namespace {

// A level's first loads, one a row at a random place, are asked for in a
// loop of their own before any is read: a loop that asked a few entries
// ahead waited on most of them still, as its own work is too little to
// cover a load from memory. Loads that depend on an earlier one are asked
// for this many entries ahead instead.
constexpr std::size_t ahead = 16;

constexpr std::size_t separator_size = text_syntax::value_separator.size();

}  // namespace

bool level_batches::handles(const join_plan& p) {
  if (p.tables.size() > most_tables) return false;
  for (std::size_t t = 1; t < p.tables.size(); ++t)
    if (p.levels[t]->keyed() && p.levels[t]->source < 0) return false;
  return true;
}

level_batches::level_batches(const join_plan& p, std::size_t batch_rows)
    : batch_(batch_rows), levels_(p.tables.size()), path_(p.tables.size()) {
  assert(handles(p));
  assert(batch_rows >= 1);
  for (std::size_t j = 0; j < levels_.size(); ++j) {
    level& lv = levels_[j];
    lv.runs = j == 0 ? 1 : p.levels[j]->runs.size();
    lv.row.reserve(batch_);
    lv.parent.reserve(batch_);
    lv.root.reserve(batch_);
    lv.pieces.reserve(batch_ * lv.runs);
    lv.through.reserve(batch_);
    lv.match_begin.reserve(batch_);
    lv.match_end.reserve(batch_);
  }
  source_rows_.reserve(batch_);
  values_.reserve(p.most_columns);
}

std::size_t level_batches::fill_first(const first_part& f, std::size_t from) {
  level& lv = levels_[0];
  lv.row.clear();
  lv.parent.clear();
  lv.root.clear();
  // As in fill(): through pointers into the room made for a batch.
  std::uint32_t* const row = lv.row.extend(batch_);
  std::uint32_t* const parent = lv.parent.extend(batch_);
  std::uint32_t* const root = lv.root.extend(batch_);
  const std::size_t n = f.rows().size();
  // The first table's rows that cannot reach the result are skipped; those
  // of the other tables are out of their levels already.
  const std::uint8_t* live = f.live();
  std::size_t r = from;
  std::size_t filled = 0;
  for (; r < n && filled < batch_; ++r) {
    if (live != nullptr && !live[r]) continue;
    root[filled] = static_cast<std::uint32_t>(filled);
    parent[filled] = 0;
    row[filled++] = static_cast<std::uint32_t>(r);
  }
  lv.row.truncate(filled);
  lv.parent.truncate(filled);
  lv.root.truncate(filled);
  visited_ += filled;
  return r;
}

void level_batches::fill(std::size_t j) {
  level& from = levels_[j - 1];
  level& to = levels_[j];
  // Written through pointers into the room made for a batch, not appended:
  // most entries have one match, and appending it cost several times the
  // copy.
  to.row.clear();
  to.parent.clear();
  to.root.clear();
  std::uint32_t* const row = to.row.extend(batch_);
  std::uint32_t* const parent = to.parent.extend(batch_);
  std::uint32_t* const root = to.root.extend(batch_);
  const std::uint32_t* const* const match_begin = from.match_begin.data();
  const std::uint32_t* const* const match_end = from.match_end.data();
  const std::uint32_t* const from_root = from.root.data();
  const std::size_t entries = from.row.size();
  std::size_t e = from.next_entry;
  const std::uint32_t* m = from.next_match;
  std::size_t filled = 0;
  while (e < entries) {
    const std::uint32_t* end = match_end[e];
    const std::size_t take = std::min<std::size_t>(end - m, batch_ - filled);
    const auto entry = static_cast<std::uint32_t>(e);
    for (std::size_t k = 0; k < take; ++k) {
      row[filled + k] = m[k];
      parent[filled + k] = entry;
      root[filled + k] = from_root[e];
    }
    filled += take;
    m += take;
    if (m != end) break;  // this level is full
    if (++e < entries) m = match_begin[e];
  }
  to.row.truncate(filled);
  to.parent.truncate(filled);
  to.root.truncate(filled);
  from.next_entry = e;
  from.next_match = m;
  visited_ += filled;
}

void level_batches::locate_parts(const join_plan& p, const first_part& f, std::size_t j) {
  level& lv = levels_[j];
  const std::size_t n = lv.row.size();
  const std::uint32_t* row = lv.row.data();
  const row_store& rows = table_rows(p, f, j);
  lv.pieces.clear();
  lv.through.clear();
  if (j == 0) {
    for (std::size_t e = 0; e < n; ++e) {
      const std::string_view text = rows.row(row[e]);
      lv.pieces.push_back({text.data(), text.size()});
      lv.through.push_back(text.size());
    }
    return;
  }
  const join_level& jl = *p.levels[j];
  const std::size_t* before = levels_[j - 1].through.data();
  const std::uint32_t* parent = lv.parent.data();
  std::size_t separators = 0;
  for (const join_level::run& run : jl.runs) separators += run.separator ? separator_size : 0;
  if (jl.has_part_begin) {
    // The common shape: the part is one stretch that ends the row, its start
    // found when the table was read.
    const char* text = rows.text().data();
    for (std::size_t e = 0; e < n; ++e) prefetch_row(p, j, row[e]);
    for (std::size_t e = 0; e < n; ++e) {
      const std::uint64_t begin = jl.part_begin(rows, row[e]);
      const std::size_t size = rows.row_end(row[e]) - begin;
      __builtin_prefetch(text + begin);
      lv.pieces.push_back({text + begin, size});
      lv.through.push_back(before[parent[e]] + separators + size);
    }
    return;
  }
  if (jl.has_run_places) {
    // Any other part, its runs' places found when the table was read.
    const std::size_t runs = jl.runs.size();
    values_.resize(runs);  // within the room made for it
    for (std::size_t e = 0; e < n; ++e) prefetch_row(p, j, row[e]);
    for (std::size_t e = 0; e < n; ++e) {
      std::string_view* found = values_.data();
      const std::size_t size = jl.placed_part(rows, row[e], found);
      __builtin_prefetch(found[0].data());
      for (std::size_t k = 0; k < runs; ++k) lv.pieces.push_back({found[k].data(), found[k].size()});
      lv.through.push_back(before[parent[e]] + separators + size);
    }
    return;
  }
  for (std::size_t e = 0; e < n; ++e) {
    if (e + ahead < n) rows.prefetch(row[e + ahead]);
    if (e + ahead / 2 < n) rows.prefetch_text(row[e + ahead / 2]);
    std::size_t size = separators;
    if (jl.runs.size() == 1) {
      const std::string_view v = rows.values(row[e], jl.runs[0].first, jl.runs[0].last);
      lv.pieces.push_back({v.data(), v.size()});
      size += v.size();
    } else if (!jl.runs.empty()) {
      // Several runs: the row is split once, not searched once per run.
      rows.split(row[e], values_);
      for (const join_level::run& run : jl.runs) {
        const std::string_view first = values_[run.first], last = values_[run.last];
        const std::size_t run_size = last.data() + last.size() - first.data();
        lv.pieces.push_back({first.data(), run_size});
        size += run_size;
      }
    }
    lv.through.push_back(before[parent[e]] + size);
  }
}

void level_batches::find_matches(const join_plan& p, const first_part& f, std::size_t j) {
  level& lv = levels_[j];
  const std::size_t n = lv.row.size();
  const join_level& next = *p.levels[j + 1];
  lv.match_begin.clear();
  lv.match_end.clear();
  const std::uint32_t** begin = lv.match_begin.extend(n);
  const std::uint32_t** end = lv.match_end.extend(n);
  lv.next_entry = 0;
  if (!next.keyed()) {
    for (std::size_t e = 0; e < n; ++e) {
      begin[e] = next.all_rows.data();
      end[e] = begin[e] + next.all_rows.size();
    }
    lv.next_match = n > 0 ? begin[0] : nullptr;
    return;
  }
  // The row of the key's source table that each entry comes from.
  const auto s = static_cast<std::size_t>(next.source);
  source_rows_.clear();
  std::uint32_t* source = source_rows_.extend(n);
  if (s == j) {
    std::memcpy(source, lv.row.data(), n * sizeof *source);
  } else if (s == 0) {
    const std::uint32_t* first = levels_[0].row.data();
    for (std::size_t e = 0; e < n; ++e) source[e] = first[lv.root[e]];
  } else {
    for (std::size_t e = 0; e < n; ++e) {
      std::size_t k = e;
      for (std::size_t t = j; t > s; --t) k = levels_[t].parent[k];
      source[e] = levels_[s].row[k];
    }
  }
  const std::uint32_t* groups = source_groups(p, f, j + 1);
  for (std::size_t e = 0; e < n; ++e) __builtin_prefetch(groups + source[e]);
  if (next.source_row_is_row) {
    // Each group is one row, which stands in place of its group.
    for (std::size_t e = 0; e < n; ++e) {
      const std::uint32_t* found = groups + source[e];
      begin[e] = found;
      end[e] = found + (*found != key_index::none);
    }
  } else {
    // Three loads, each a cache miss on large tables: the group, where its
    // rows are listed, and the first of them; each asked for a stage ahead.
    const key_index& index = *next.index;
    for (std::size_t e = 0; e < n; ++e) {
      if (e + ahead < n) {
        const std::uint32_t g = groups[source[e + ahead]];
        if (g != key_index::none) index.prefetch_group(g);
      }
      const std::uint32_t g = groups[source[e]];
      if (g == key_index::none) {
        begin[e] = end[e] = nullptr;
        continue;
      }
      begin[e] = index.rows_begin(g);
      end[e] = index.rows_end(g);
      __builtin_prefetch(begin[e]);
    }
  }
  lv.next_match = n > 0 ? begin[0] : nullptr;
}

void level_batches::trace(std::size_t e) {
  std::size_t j = levels_.size() - 1;
  path_[j] = static_cast<std::uint32_t>(e);
  for (; j > 0; --j) path_[j - 1] = levels_[j].parent[path_[j]];
}

status level_batches::write_long_row(const join_plan& p, std::size_t e, block_writer& out) {
  trace(e);
  status written;
  for (std::size_t j = 0; j < levels_.size() && written.ok(); ++j) {
    const level& lv = levels_[j];
    const piece* pieces = lv.pieces.data() + path_[j] * lv.runs;
    for (std::size_t k = 0; k < lv.runs && written.ok(); ++k) {
      if (j > 0 && p.levels[j]->runs[k].separator) written = out.append(text_syntax::value_separator);
      if (written.ok()) written = out.append(std::string_view(pieces[k].data, pieces[k].size));
    }
  }
  if (written.ok()) written = out.append("\n");
  return written;
}

status level_batches::write_last(const join_plan& p, block_writer& out) {
  const level& leaf = levels_.back();
  const std::size_t n = leaf.row.size();
  if (n == 0) return out.failure();
  std::size_t total = 0;
  for (std::size_t e = 0; e < n; ++e) total += leaf.through[e] + 1;
  // Puts the joined row that ends in entry e at `at`, and gives back where
  // it ends. The copies may run past their ends: the output and a table's
  // text have text_slack bytes of room after them.
  auto put = [&](std::size_t e, char* at) {
    trace(e);
    const piece* first = levels_[0].pieces.data() + path_[0];
    copy_bytes(at, first->data, first->size);
    at += first->size;
    for (std::size_t j = 1; j < levels_.size(); ++j) {
      const level& lv = levels_[j];
      const piece* pieces = lv.pieces.data() + path_[j] * lv.runs;
      const std::vector<join_level::run>& runs = p.levels[j]->runs;
      for (std::size_t k = 0; k < lv.runs; ++k) {
        if (runs[k].separator) {
          std::memcpy(at, text_syntax::value_separator.data(), separator_size);
          at += separator_size;
        }
        copy_bytes(at, pieces[k].data, pieces[k].size);
        at += pieces[k].size;
      }
    }
    *at++ = '\n';
    return at;
  };
  if (total <= block_writer::most_reserved) {
    char* at = out.reserve(total);
    for (std::size_t e = 0; e < n; ++e) at = put(e, at);
    return out.commit(at);
  }
  for (std::size_t e = 0; e < n; ++e) {
    const std::size_t size = leaf.through[e] + 1;
    const status written =
        size <= block_writer::most_reserved ? out.commit(put(e, out.reserve(size)))
                                            : write_long_row(p, e, out);
    if (!written.ok()) return written;
  }
  return out.failure();
}

status level_batches::write(const join_plan& p, const first_part& f, block_writer& out) {
  if (p.empty) return status();
  const std::size_t last = levels_.size() - 1;
  status result;
  std::size_t next_first = 0;
  while (result.ok()) {
    next_first = fill_first(f, next_first);
    if (levels_[0].row.empty()) break;
    locate_parts(p, f, 0);
    find_matches(p, f, 0);
    // Level j is filled from the entries of level j - 1 not yet followed;
    // once they are all followed, level j - 1 is filled again, and so on
    // back to level 0, whose next batch is taken once its entries are all
    // followed.
    std::size_t j = 1;
    while (j > 0) {
      const level& from = levels_[j - 1];
      if (from.next_entry == from.row.size()) {
        --j;
        continue;
      }
      fill(j);
      locate_parts(p, f, j);
      if (j == last) {
        result = write_last(p, out);
        if (!result.ok()) break;
        continue;
      }
      find_matches(p, f, j);
      ++j;
    }
  }
  return result;
}

}  // namespace natjoin
