#include "join/join_chain.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/copy_bytes.h"
#include "base/memory_budget.h"
#include "base/limits.h"
#include "text/writer.h"

namespace {

// Where each row's part of the joined rows begins in a table's text. Kept as
// two bytes a row, the offset from the row's start, where every offset fits,
// as they do but for values of kilobytes; as the full offset otherwise.
class part_starts {
 public:
  // Records that row `r` of `rows`, the next row, has its part at `begin`.
  void push_back(const row_store& rows, std::size_t r, std::uint64_t begin) {
    const std::uint64_t in_row = begin - rows.row_begin(r);
    if (!wide_ && in_row >= 0xFFFF) {
      for (std::size_t k = 0; k < in_row_.size(); ++k)
        in_text_.push_back(rows.row_begin(k) + in_row_[k]);
      in_row_ = pod_array<std::uint16_t>();
      wide_ = true;
    }
    if (wide_)
      in_text_.push_back(begin);
    else
      in_row_.push_back(static_cast<std::uint16_t>(in_row));
  }

  std::uint64_t operator()(const row_store& rows, std::size_t r) const {
    return wide_ ? in_text_[r] : rows.row_begin(r) + in_row_[r];
  }

  void prefetch(std::size_t r) const {
    if (wide_)
      in_text_.prefetch(r);
    else
      __builtin_prefetch(in_row_.data() + r);
  }

 private:
  pod_array<std::uint16_t> in_row_;
  offset_array in_text_;
  bool wide_ = false;
};

}  // namespace

// One table after the first: how its rows meet the join of the tables
// before it, and which of its values the joined rows take.
struct join_chain::level {
  // Key value k is column key_columns[k] of table key_tables[k], and must
  // equal this table's column own_key_columns[k]. No key: every row matches.
  std::vector<std::uint32_t> key_tables;
  std::vector<std::uint32_t> key_columns;
  std::vector<std::uint32_t> own_key_columns;

  // The columns the joined rows take from this table, as runs of adjacent
  // columns: each run is one stretch of the row's text.
  struct run {
    std::uint32_t first, last;
    bool separator;  // whether ", " goes before it: it is not the first column
  };
  std::vector<run> runs;

  std::size_t columns_after = 0;  // attributes of the join up to this table

  std::unique_ptr<key_index> index;
  // Where every key value comes from one earlier table, the group of each of
  // that table's rows is looked up once, here, instead of once per joined row.
  int source = -1;
  pod_array<std::uint32_t> group_of_source_row;
  // Where every group has one row, as where the key is unique, that row
  // stands in group_of_source_row in place of its group: two fewer lookups,
  // each a cache miss on large tables, for every joined row.
  bool source_row_is_row = false;
  // Without a key: the numbers of all rows, which then all match.
  pod_array<std::uint32_t> all_rows;
  // Where the part is one run that ends the row, as it is where the key
  // comes first: where in the table's text each row's part begins, found
  // once here instead of once per joined row.
  part_starts part_begin;
  bool has_part_begin = false;

  bool keyed() const { return !key_tables.empty(); }
};

namespace {

// The attribute's name and width as one string, the width first so that no
// name can be mistaken for another attribute's.
std::string attr_key(const attr_head& a) {
  std::string key(sizeof a.width, '\0');
  std::memcpy(key.data(), &a.width, sizeof a.width);
  key += a.name;
  return key;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t p;
  return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

}  // namespace

join_chain::join_chain(std::vector<const tabla*> tables) : tables_(std::move(tables)) {
  assert(tables_.size() >= 2);
  // Where each of the join's attributes comes from, and the first of them
  // with each name and width: the one a later table is compared with.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> origin;
  std::unordered_map<std::string, std::uint32_t> first_with;
  auto add_attrs = [&](std::uint32_t t, const std::vector<std::uint32_t>& columns) {
    for (std::uint32_t c : columns) {
      const attr_head& a = tables_[t]->attrs()[c];
      first_with.emplace(attr_key(a), static_cast<std::uint32_t>(attrs_.size()));
      attrs_.push_back(a);
      origin.emplace_back(t, c);
    }
  };
  std::vector<std::uint32_t> columns(tables_[0]->attrs().size());
  for (std::uint32_t c = 0; c < columns.size(); ++c) columns[c] = c;
  add_attrs(0, columns);

  levels_.emplace_back();  // table 0 has none
  for (std::uint32_t t = 1; t < tables_.size(); ++t) {
    auto lvl = std::make_unique<level>();
    const std::vector<attr_head>& own = tables_[t]->attrs();
    std::vector<std::uint32_t> added;
    struct key_part {
      std::uint32_t table, column, own_column;
    };
    std::vector<key_part> key;
    for (std::uint32_t c = 0; c < own.size(); ++c) {
      auto found = first_with.find(attr_key(own[c]));
      if (found == first_with.end())
        added.push_back(c);
      else
        key.push_back({origin[found->second].first, origin[found->second].second, c});
    }
    // The key's values in the order of the tables they come from, so that
    // a row giving several of them is split once (the order of a key's
    // values is the index's own: it changes no match).
    std::stable_sort(key.begin(), key.end(),
                     [](const key_part& a, const key_part& b) { return a.table < b.table; });
    for (const key_part& k : key) {
      lvl->key_tables.push_back(k.table);
      lvl->key_columns.push_back(k.column);
      lvl->own_key_columns.push_back(k.own_column);
    }
    for (std::size_t k = 0; k < added.size(); ++k) {
      if (k > 0 && added[k] == added[k - 1] + 1) {
        lvl->runs.back().last = added[k];
      } else {
        lvl->runs.push_back({added[k], added[k], !attrs_.empty() || k > 0});
      }
    }
    // Names repeated within one table all count as new: the table is
    // compared with the join before it, not with itself.
    add_attrs(t, added);
    lvl->columns_after = attrs_.size();

    const tabla& table = *tables_[t];
    if (lvl->keyed()) {
      const std::uint32_t s = lvl->key_tables[0];
      if (std::all_of(lvl->key_tables.begin(), lvl->key_tables.end(),
                      [&](std::uint32_t k) { return k == s; }))
        lvl->source = static_cast<int>(s);
      lvl->index = std::make_unique<key_index>(table.rows(), lvl->own_key_columns, hasher_);
      if (lvl->source >= 0) {
        lvl->index->find_rows(tables_[s]->rows(), lvl->key_columns, lvl->group_of_source_row);
        if (lvl->index->largest_group() == 1) {
          for (std::size_t r = 0; r < lvl->group_of_source_row.size(); ++r) {
            std::uint32_t& g = lvl->group_of_source_row[r];
            if (g != key_index::none) g = *lvl->index->rows_begin(g);
          }
          lvl->source_row_is_row = true;
        }
      }
    } else {
      lvl->all_rows.reserve(table.rows().size());
      for (std::size_t r = 0; r < table.rows().size(); ++r)
        lvl->all_rows.push_back(static_cast<std::uint32_t>(r));
    }
    if (lvl->runs.size() == 1 && lvl->runs[0].last + 1 == own.size() &&
        !table.rows().has_value_bounds()) {
      const row_store& rows = table.rows();
      const char* text = rows.text().data();
      for (std::size_t r = 0; r < rows.size(); ++r)
        lvl->part_begin.push_back(
            rows, r, rows.values(r, lvl->runs[0].first, lvl->runs[0].last).data() - text);
      lvl->has_part_begin = true;
    }
    if (lvl->source == 0) keyed_on_first_.push_back(t);
    levels_.push_back(std::move(lvl));
  }
}

join_chain::~join_chain() = default;

void join_chain::matching_rows(std::size_t i, const std::uint32_t* rows,
                               const std::uint32_t*& begin, const std::uint32_t*& end) const {
  const level& lvl = *levels_[i];
  if (!lvl.keyed()) {
    begin = lvl.all_rows.data();
    end = begin + lvl.all_rows.size();
    return;
  }
  std::uint32_t g;
  if (lvl.source >= 0) {
    const std::uint32_t& found = lvl.group_of_source_row[rows[lvl.source]];
    if (lvl.source_row_is_row) {
      begin = &found;
      end = found == key_index::none ? begin : begin + 1;
      return;
    }
    g = found;
  } else {
    const std::size_t width = lvl.key_tables.size();
    key_scratch_.resize(width);
    std::string_view* k = key_scratch_.data();
    // Key values from several tables, each table's together: a row that
    // gives more than one of them is split once.
    for (std::size_t j = 0; j < width; ++j) {
      const std::uint32_t t = lvl.key_tables[j];
      const row_store& source = tables_[t]->rows();
      const bool first_of_table = j == 0 || lvl.key_tables[j - 1] != t;
      const bool last_of_table = j + 1 == width || lvl.key_tables[j + 1] != t;
      if (first_of_table && last_of_table) {
        k[j] = source.value(rows[t], lvl.key_columns[j]);
      } else {
        if (first_of_table) source.split(rows[t], scratch_);
        k[j] = scratch_[lvl.key_columns[j]];
      }
    }
    g = lvl.index->find(k);
  }
  if (g == key_index::none) {
    begin = end = nullptr;
  } else {
    begin = lvl.index->rows_begin(g);
    end = lvl.index->rows_end(g);
  }
}

void join_chain::part(std::size_t i, std::uint32_t r, part_text& out) const {
  const level& lvl = *levels_[i];
  const row_store& rows = tables_[i]->rows();
  out.pieces.clear();
  out.size = 0;
  if (lvl.has_part_begin) {
    const std::uint64_t begin = lvl.part_begin(rows, r);
    out.pieces.emplace_back(rows.text().data() + begin, rows.row_end(r) - begin);
    out.size = out.pieces[0].size() + (lvl.runs[0].separator ? 2 : 0);
    return;
  }
  if (lvl.runs.size() == 1) {
    const std::string_view v = rows.values(r, lvl.runs[0].first, lvl.runs[0].last);
    out.pieces.push_back(v);
    out.size = v.size() + (lvl.runs[0].separator ? 2 : 0);
    return;
  }
  if (lvl.runs.empty()) return;
  // Several runs: the row is split once, not searched once per run.
  rows.split(r, out.values);
  for (const level::run& run : lvl.runs) {
    const std::string_view first = out.values[run.first], last = out.values[run.last];
    out.pieces.emplace_back(first.data(), last.data() + last.size() - first.data());
    out.size += out.pieces.back().size() + (run.separator ? 2 : 0);
  }
}

void join_chain::append_part(std::size_t i, const part_text& text, char*& out) const {
  const std::vector<level::run>& runs = levels_[i]->runs;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (runs[k].separator) {
      *out++ = ',';
      *out++ = ' ';
    }
    std::memcpy(out, text.pieces[k].data(), text.pieces[k].size());
    out += text.pieces[k].size();
  }
}

void join_chain::prefetch_row(std::size_t i, std::uint32_t r) const {
  tables_[i]->rows().prefetch(r);
  if (levels_[i]->has_part_begin) levels_[i]->part_begin.prefetch(r);
}

void join_chain::prefetch_part(std::size_t i, std::uint32_t r) const {
  if (levels_[i]->has_part_begin)
    __builtin_prefetch(tables_[i]->rows().text().data() +
                       levels_[i]->part_begin(tables_[i]->rows(), r));
  else
    tables_[i]->rows().prefetch_text(r);
}

void join_chain::prefetch_ahead(std::size_t r0) const {
  // The rows of a table keyed on the first one are met in random order, and
  // finding one is a chain of four loads, each a cache miss on large
  // tables: its group's place, the group's first row, where that row is,
  // and its text. Each is asked for a stage ahead of the next, so that by
  // the time a row of the first table is joined, all four are at hand.
  constexpr std::size_t ahead = 8;
  const std::size_t n = tables_[0]->rows().size();
  for (std::size_t i : keyed_on_first_) {
    const level& lvl = *levels_[i];
    auto group = [&](std::size_t stage) {
      const std::size_t r = r0 + stage * ahead;
      return r < n ? lvl.group_of_source_row[r] : key_index::none;
    };
    std::uint32_t g;
    if (lvl.source_row_is_row) {
      if ((g = group(2)) != key_index::none) prefetch_row(i, g);
      if ((g = group(1)) != key_index::none) prefetch_part(i, g);
      continue;
    }
    if ((g = group(4)) != key_index::none) lvl.index->prefetch_group(g);
    if ((g = group(3)) != key_index::none) lvl.index->prefetch_rows(g);
    if ((g = group(2)) != key_index::none) prefetch_row(i, *lvl.index->rows_begin(g));
    if ((g = group(1)) != key_index::none) prefetch_part(i, *lvl.index->rows_begin(g));
  }
}

template <typename Row>
void join_chain::for_each_row(Row&& row) const {
  // Nested loops over the tables, as deep as there are tables, kept on a
  // stack of their own: a run may join thousands of tables.
  const std::size_t n = tables_.size();
  const std::size_t last = n - 1;
  std::vector<std::uint32_t> rows(n);
  std::vector<const std::uint32_t*> next(n), end(n);
  std::vector<std::size_t> prefix_size(n);
  std::string prefix;
  part_text text;
  bool prefix_changed = true;
  const row_store& first = tables_[0]->rows();
  for (std::size_t r0 = 0; r0 < first.size(); ++r0) {
    prefetch_ahead(r0);
    rows[0] = static_cast<std::uint32_t>(r0);
    prefix.assign(first.row(r0));
    prefix_size[0] = prefix.size();
    prefix_changed = true;
    std::size_t i = 1;
    matching_rows(i, rows.data(), next[i], end[i]);
    while (i > 0) {
      if (next[i] == end[i]) {
        --i;
        continue;
      }
      rows[i] = *next[i]++;
      if (i == last) {
        row(rows.data(), std::string_view(prefix), prefix_changed);
        prefix_changed = false;
        continue;
      }
      prefix.resize(prefix_size[i - 1]);
      const std::size_t at = prefix.size();
      part(i, rows[i], text);
      prefix.resize(at + text.size);
      char* out = prefix.data() + at;
      append_part(i, text, out);
      prefix_size[i] = prefix.size();
      prefix_changed = true;
      ++i;
      matching_rows(i, rows.data(), next[i], end[i]);
    }
  }
}

std::vector<std::uint64_t> join_chain::count_rows(
    const std::vector<std::uint64_t>& capacity) const {
  const std::size_t n = tables_.size();
  const std::size_t last = n - 1;
  // Where no later table's key comes from table i, which of its matching
  // rows is taken changes nothing further on: one of them is followed, and
  // what it leads to counts once for each. Cartesian products are then
  // counted by multiplying, not by visiting their rows.
  std::vector<bool> independent(n, true);
  for (std::size_t j = 1; j < n; ++j)
    for (std::uint32_t t : levels_[j]->key_tables) independent[t] = false;

  std::vector<std::uint64_t> count(n, 0);
  count[0] = tables_[0]->rows().size();
  std::vector<std::uint32_t> rows(n);
  std::vector<const std::uint32_t*> next(n), end(n);
  std::vector<std::uint64_t> weight(n);  // how many joined rows one row at level i stands for
  // Opens level i's matching rows; false once a count is over capacity.
  auto open = [&](std::size_t i) {
    matching_rows(i, rows.data(), next[i], end[i]);
    const std::uint64_t matches = end[i] - next[i];
    count[i] = saturating_sum(count[i], saturating_product(matches, weight[i - 1]));
    if (count[i] > capacity[i]) return false;
    weight[i] = weight[i - 1];
    if (independent[i] && matches > 0) {
      weight[i] = saturating_product(weight[i], matches);
      end[i] = next[i] + 1;
    }
    return true;
  };
  weight[0] = 1;
  if (independent[0] && count[0] > 0) {
    weight[0] = count[0];
    count[0] = 1;  // only the first row is followed
  }
  const std::size_t first_rows = count[0];
  count[0] = tables_[0]->rows().size();
  for (std::size_t r0 = 0; r0 < first_rows; ++r0) {
    rows[0] = static_cast<std::uint32_t>(r0);
    std::size_t i = 1;
    if (!open(i)) return count;
    while (i > 0) {
      if (i == last || next[i] == end[i]) {
        --i;  // the last table's matches are counted, not visited
        continue;
      }
      rows[i] = *next[i]++;
      ++i;
      if (!open(i)) return count;
    }
  }
  return count;
}

bool join_chain::fits(last_join last) const {
  const std::size_t n = tables_.size();
  // Each join's rows would take 4 bytes per attribute if built, and a built
  // join with a key 8 bytes more for the row numbers of the match.
  std::vector<std::uint64_t> row_bytes(n, 0);
  for (std::size_t i = 1; i < n; ++i) {
    const bool built = i + 1 < n || last == last_join::built;
    row_bytes[i] = 4 * std::uint64_t(levels_[i]->columns_after) +
                   (built && levels_[i]->keyed() ? 8 : 0);
  }
  // Most joins are settled by a bound on their size: their left side's
  // bound times the largest group of the right side that a row can match.
  std::vector<std::uint64_t> capacity(n, max_rows);
  bool budget_read = false;
  std::uint64_t budget = 0;
  bool settled = true;
  std::uint64_t bound = tables_[0]->rows().size();
  for (std::size_t i = 1; i < n; ++i) {
    const level& lvl = *levels_[i];
    bound = saturating_product(
        bound, lvl.keyed() ? lvl.index->largest_group() : tables_[i]->rows().size());
    capacity[i] = row_capacity(row_bytes[i], 0);
    if (bound > capacity[i] && !budget_read) {
      budget = memory_budget();
      budget_read = true;
    }
    if (budget_read) capacity[i] = row_capacity(row_bytes[i], budget);
    if (bound > capacity[i]) settled = false;
  }
  if (settled) return true;
  if (!budget_read) budget = memory_budget();
  for (std::size_t i = 1; i < n; ++i) capacity[i] = row_capacity(row_bytes[i], budget);
  const std::vector<std::uint64_t> count = count_rows(capacity);
  for (std::size_t i = 1; i < n; ++i)
    if (count[i] > capacity[i]) return false;
  return true;
}

bool join_chain::write_table(block_writer& out) const {
  std::string header;
  append_header(header, join_name, attrs_);
  return out.append(header) && write_rows(out) && out.append("\n");
}

bool join_chain::write_rows(block_writer& out) const {
  // The last table's rows are met in random order, and each costs two
  // cache misses: where it is, then its text. Rows are therefore written a
  // batch at a time: where each row is is asked for as it comes, its text
  // when the batch is full, and then the batch is copied, so that the misses
  // of a batch overlap instead of following one another. The prefixes a batch needs are kept
  // in `prefixes`, once for all the rows that share one.
  const std::size_t last = tables_.size() - 1;
  constexpr std::size_t batch = 256;
  struct pending {
    std::size_t prefix_at, prefix_size;
    std::uint32_t row;
    std::uint64_t part_begin = 0;  // where the row's part is, once looked up
    std::size_t part_size = 0;
  };
  std::vector<pending> todo;
  todo.reserve(batch);
  std::string prefixes;
  part_text text;
  std::size_t prefix_at = 0;  // where the current prefix is in `prefixes`
  bool ok = true;
  const level& leaf = *levels_[last];
  const char* leaf_text = tables_[last]->rows().text().data();
  const std::size_t leaf_separator = !leaf.runs.empty() && leaf.runs[0].separator ? 2 : 0;
  auto write_batch = [&] {
    if (leaf.has_part_begin) {
      // The common shape, a part that is one stretch of the row: each row's
      // stretch is found and its text asked for, then the whole batch is
      // sized and goes into the output in one piece.
      const row_store& rows = tables_[last]->rows();
      std::size_t size = 0;
      for (pending& p : todo) {
        p.part_begin = leaf.part_begin(rows, p.row);
        p.part_size = rows.row_end(p.row) - p.part_begin;
        __builtin_prefetch(leaf_text + p.part_begin);
        size += p.prefix_size + leaf_separator + p.part_size + 1;
      }
      // The copies may run 15 bytes past their ends: the output and the
      // prefixes are given that much room, and a table's text has it.
      char* at = out.reserve(size + 16);
      prefixes.reserve(prefixes.size() + 16);
      for (const pending& p : todo) {
        copy_bytes(at, prefixes.data() + p.prefix_at, p.prefix_size);
        at += p.prefix_size;
        if (leaf_separator) {
          *at++ = ',';
          *at++ = ' ';
        }
        copy_bytes(at, leaf_text + p.part_begin, p.part_size);
        at += p.part_size;
        *at++ = '\n';
      }
      ok = out.commit(at) && ok;
      todo.clear();
      prefixes.erase(0, prefix_at);
      prefix_at = 0;
      return;
    }
    for (const pending& p : todo) prefetch_part(last, p.row);
    for (const pending& p : todo) {
      part(last, p.row, text);
      char* at = out.reserve(p.prefix_size + text.size + 1);
      std::memcpy(at, prefixes.data() + p.prefix_at, p.prefix_size);
      at += p.prefix_size;
      append_part(last, text, at);
      *at++ = '\n';
      ok = out.commit(at) && ok;
    }
    todo.clear();
    // The last prefix may be that of the next batch's rows too.
    prefixes.erase(0, prefix_at);
    prefix_at = 0;
  };
  for_each_row([&](const std::uint32_t* rows, std::string_view prefix, bool changed) {
    if (changed) {
      prefix_at = prefixes.size();
      prefixes.append(prefix);
    }
    todo.push_back({prefix_at, prefix.size(), rows[last], 0, 0});
    prefetch_row(last, rows[last]);
    if (todo.size() == batch) write_batch();
  });
  write_batch();
  return ok;
}

void append_join_rows(const join_chain& chain, tabla& result) {
  assert(result.attrs_.empty() && result.sor_num == 0);
  for (const attr_head& a : chain.attrs()) result.addattr(a.name, a.width);
  const std::size_t last = chain.tables_.size() - 1;
  const bool bounds = std::any_of(chain.tables_.begin(), chain.tables_.end(),
                                  [](const tabla* t) { return t->rows().has_value_bounds(); });
  if (bounds) {
    // A value holds a comma: the joined rows are made value by value.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> origin;
    for (std::uint32_t c = 0; c < chain.tables_[0]->attrs().size(); ++c) origin.emplace_back(0, c);
    for (std::uint32_t t = 1; t <= last; ++t)
      for (const join_chain::level::run& run : chain.levels_[t]->runs)
        for (std::uint32_t c = run.first; c <= run.last; ++c) origin.emplace_back(t, c);
    std::vector<std::string> values(origin.size());
    chain.for_each_row([&](const std::uint32_t* rows, std::string_view, bool) {
      for (std::size_t j = 0; j < origin.size(); ++j)
        values[j] = chain.tables_[origin[j].first]->rows().value(rows[origin[j].first],
                                                                 origin[j].second);
      result.rows_.append_values(values);
      ++result.sor_num;
    });
    return;
  }
  join_chain::part_text text;
  chain.for_each_row([&](const std::uint32_t* rows, std::string_view prefix, bool) {
    chain.part(last, rows[last], text);
    char* p = result.rows_.append_row_text(prefix.size() + text.size);
    std::memcpy(p, prefix.data(), prefix.size());
    p += prefix.size();
    chain.append_part(last, text, p);
    ++result.sor_num;
  });
}
