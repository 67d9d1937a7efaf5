#include "join/level_batches.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "join/joined_row.h"
#include "join/nested_loops.h"

namespace natjoin {

namespace {

// A level's first loads, one a row at a random place, are asked for in a
// loop of their own before any is read: the work between two entries is
// too little to cover a load from memory, so asking a few entries ahead
// would wait on most of them still. Loads that depend on an earlier one
// are asked for this many entries ahead instead.
constexpr std::size_t dependent_loads_ahead = 16;

}  // namespace

bool level_batches::handles(const prepared_join& p) {
  if (p.tables.size() > most_tables) return false;
  for (std::size_t t = 1; t < p.tables.size(); ++t)
    if (p.levels[t].keyed_on_several()) return false;
  return true;
}

level_batches::level_batches(const prepared_join& p, std::size_t batch_rows)
    : batch_(batch_rows), levels_(p.tables.size()), path_(p.tables.size()) {
  assert(handles(p));
  assert(batch_rows >= 1);
  for (std::size_t j = 0; j < levels_.size(); ++j) {
    level_entries& lv = levels_[j];
    lv.pieces_each = p.levels[j].slice.pieces();
    lv.row.reserve(batch_);
    lv.parent.reserve(batch_);
    lv.root.reserve(batch_);
    lv.pieces.reserve(batch_ * lv.pieces_each);
    lv.through.reserve(batch_);
    lv.match_begin.reserve(batch_);
    lv.match_end.reserve(batch_);
  }
  source_rows_.reserve(batch_);
  values_.reserve(p.most_columns);
}

std::size_t level_batches::fill_first(const first_part& f, std::size_t from) {
  level_entries& lv = levels_[0];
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
  level_entries& from = levels_[j - 1];
  level_entries& to = levels_[j];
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

void level_batches::locate_slices(const prepared_join& p, const first_part& f, std::size_t j) {
  switch (p.levels[j].slice.form()) {
    case slice_form::whole_row: return locate_slices_as<slice_form::whole_row>(p, f, j);
    case slice_form::from_start: return locate_slices_as<slice_form::from_start>(p, f, j);
    case slice_form::placed: return locate_slices_as<slice_form::placed>(p, f, j);
    case slice_form::found: return locate_slices_as<slice_form::found>(p, f, j);
  }
}

template <slice_form F>
void level_batches::locate_slices_as(const prepared_join& p, const first_part& f, std::size_t j) {
  level_entries& lv = levels_[j];
  const std::size_t n = lv.row.size();
  const std::uint32_t* row = lv.row.data();
  const row_store& rows = table_rows(p, f, j);
  const table_slice& slice = p.levels[j].slice;
  const std::size_t each = lv.pieces_each, separators = slice.separator_bytes();
  lv.pieces.clear();
  lv.through.clear();
  std::string_view* pieces = lv.pieces.extend(n * each);
  std::size_t* through = lv.through.extend(n);
  const std::size_t* before = j == 0 ? nullptr : levels_[j - 1].through.data();
  const std::uint32_t* parent = lv.parent.data();
  // Where the slice's places were found when the table was read, every
  // entry's place is asked for before the first is read, and its text as
  // it is found; otherwise the slice is found in the row's text, asked for
  // some entries ahead.
  if constexpr (F != slice_form::whole_row)
    for (std::size_t e = 0; e < n; ++e) slice.prefetch_place(rows, row[e]);
  for (std::size_t e = 0; e < n; ++e) {
    if constexpr (F == slice_form::found)
      if (e + dependent_loads_ahead / 2 < n) slice.prefetch_text(rows, row[e + dependent_loads_ahead / 2]);
    std::string_view* out = pieces + e * each;
    const std::size_t size = slice.locate_as<F>(rows, row[e], out, values_);
    if constexpr (F == slice_form::from_start || F == slice_form::placed)
      if (each > 0) __builtin_prefetch(out[0].data());
    through[e] = (j == 0 ? 0 : before[parent[e]]) + separators + size;
  }
}

void level_batches::find_matches(const prepared_join& p, const first_part& f, std::size_t j) {
  level_entries& lv = levels_[j];
  const std::size_t n = lv.row.size();
  const join_level& next = p.levels[j + 1];
  const level_rows& next_rows = p.rows(j + 1);
  lv.match_begin.clear();
  lv.match_end.clear();
  const std::uint32_t** begin = lv.match_begin.extend(n);
  const std::uint32_t** end = lv.match_end.extend(n);
  lv.next_entry = 0;
  if (!next.keyed()) {
    for (std::size_t e = 0; e < n; ++e) {
      begin[e] = next_rows.all_rows.data();
      end[e] = begin[e] + next_rows.all_rows.size();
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
  const std::uint32_t* groups = source_matches(p, f, j + 1);
  for (std::size_t e = 0; e < n; ++e) __builtin_prefetch(groups + source[e]);
  if (p.single_rows(j + 1).used) {
    // Each group is one row, which stands in place of its group.
    for (std::size_t e = 0; e < n; ++e) {
      const std::uint32_t* found = groups + source[e];
      begin[e] = found;
      end[e] = found + (*found != key_index::none);
    }
  } else {
    // Three loads, each a cache miss on large tables: the group, where its
    // rows are listed, and the first of them; each asked for a stage ahead.
    const key_index& index = *next_rows.index;
    for (std::size_t e = 0; e < n; ++e) {
      if (e + dependent_loads_ahead < n) {
        const std::uint32_t g = groups[source[e + dependent_loads_ahead]];
        if (g != key_index::none) index.prefetch_group(g);
      }
      const std::uint32_t g = groups[source[e]];
      if (g == key_index::none) {
        begin[e] = end[e] = nullptr;
        continue;
      }
      // An index whose every row is a group of its own lists no rows: its
      // groups are single rows, found above.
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

template <typename Row>
inline void level_batches::compose(const prepared_join& p, std::size_t e, Row& row) {
  trace(e);
  // Held in locals: the row's stores through a char pointer could, for all
  // the compiler knows, change what they point at.
  const join_level* levels = p.levels.data();
  const level_entries* entries = levels_.data();
  const std::uint32_t* path = path_.data();
  const std::size_t n = levels_.size();
  // The first table's slice is its whole row: one piece, no separator.
  row.text(entries[0].pieces[path[0]]);
  for (std::size_t j = 1; j < n; ++j)
    row.slice(levels[j].slice, entries[j].pieces.data() + path[j] * entries[j].pieces_each);
}

status level_batches::write_last(const prepared_join& p, block_writer& out) {
  const level_entries& leaf = levels_.back();
  const std::size_t n = leaf.row.size();
  if (n == 0) return out.failure();
  std::size_t total = 0;
  for (std::size_t e = 0; e < n; ++e) total += leaf.through[e] + 1;
  if (total <= block_writer::most_reserved) {
    // The whole batch in one stretch of the writer's block.
    row_in_memory row(out.reserve(total));
    for (std::size_t e = 0; e < n; ++e) {
      compose(p, e, row);
      row.end();
    }
    return out.commit(row.at());
  }
  for (std::size_t e = 0; e < n; ++e) {
    const status written = write_joined_row(out, leaf.through[e] + 1,
                                            [&](auto& row) { compose(p, e, row); });
    if (!written.ok()) return written;
  }
  return out.failure();
}

status level_batches::write(const prepared_join& p, const first_part& f, block_writer& out) {
  assert(p.final());
  if (p.empty()) return status();
  const std::size_t last = levels_.size() - 1;
  status result;
  std::size_t next_first = 0;
  while (result.ok()) {
    next_first = fill_first(f, next_first);
    if (levels_[0].row.empty()) break;
    locate_slices(p, f, 0);
    find_matches(p, f, 0);
    // Level j is filled from the entries of level j - 1 not yet followed;
    // once they are all followed, level j - 1 is filled again, and so on
    // back to level 0, whose next batch is taken once its entries are all
    // followed.
    std::size_t j = 1;
    while (j > 0) {
      const level_entries& from = levels_[j - 1];
      if (from.next_entry == from.row.size()) {
        --j;
        continue;
      }
      fill(j);
      locate_slices(p, f, j);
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
