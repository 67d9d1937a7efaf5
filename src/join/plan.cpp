#include "base/text_syntax.h"
#include "join/plan.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

namespace natjoin {

namespace {

// The attribute's name and width as one string, the width first so that no
// name can be mistaken for another attribute's.
std::string attr_key(const attr_head& a) {
  std::string key(sizeof a.width, '\0');
  std::memcpy(key.data(), &a.width, sizeof a.width);
  key += a.name;
  return key;
}

// One value of a level's key: column `column` of earlier table `table`,
// compared with the level's own column `own_column`.
struct key_part {
  std::uint32_t table, column, own_column;
};

// Sets the key of `lvl` to `key`, its values in the order of the tables they
// come from, so that a row giving several of them is split once (the order
// of a key's values is the index's own: it changes no match).
void set_key(join_level& lvl, std::vector<key_part> key) {
  std::stable_sort(key.begin(), key.end(),
                   [](const key_part& a, const key_part& b) { return a.table < b.table; });
  for (const key_part& k : key) {
    lvl.key_tables.push_back(k.table);
    lvl.key_columns.push_back(k.column);
    lvl.own_key_columns.push_back(k.own_column);
  }
}

// Sets the runs of `lvl` to the columns `added`, ascending, that the joined
// rows take from its table; `after_columns` says whether the join has
// columns before them.
void set_runs(join_level& lvl, const std::vector<std::uint32_t>& added, bool after_columns) {
  for (std::size_t k = 0; k < added.size(); ++k) {
    if (k > 0 && added[k] == added[k - 1] + 1)
      lvl.runs.back().last = added[k];
    else
      lvl.runs.push_back({added[k], added[k], after_columns || k > 0});
  }
}

// Indexes `table`, the table of `lvl`, on its key, and looks up each row of
// the key's source table where the key has one, but for the first table,
// whose rows come later; without a key, lists every row.
void index_rows(join_level& lvl, const relation& table,
                const std::vector<const relation*>& tables, const key_hasher& hasher) {
  if (!lvl.keyed()) {
    lvl.all_rows.reserve(table.rows().size());
    for (std::size_t r = 0; r < table.rows().size(); ++r)
      lvl.all_rows.push_back(static_cast<std::uint32_t>(r));
    return;
  }
  const std::uint32_t s = lvl.key_tables[0];
  if (std::all_of(lvl.key_tables.begin(), lvl.key_tables.end(),
                  [&](std::uint32_t k) { return k == s; }))
    lvl.source = static_cast<int>(s);
  lvl.index = std::make_unique<key_index>(table.rows(), lvl.own_key_columns, hasher);
  if (lvl.source >= 0) {
    if (lvl.source > 0)
      lvl.source_rows_without_group =
          lvl.index->find_rows(tables[s]->rows(), lvl.key_columns, lvl.group_of_source_row);
    return;
  }
  // One index for each table the key comes from, on its part.
  for (std::size_t k = 0; k < lvl.key_tables.size();) {
    const std::uint32_t from = lvl.key_tables[k];
    std::vector<std::uint32_t> own_part, source_part;
    for (; k < lvl.key_tables.size() && lvl.key_tables[k] == from; ++k) {
      own_part.push_back(lvl.own_key_columns[k]);
      source_part.push_back(lvl.key_columns[k]);
    }
    join_level::key_part& part = lvl.parts.emplace_back();
    part.source = from;
    part.index = std::make_unique<key_index>(table.rows(), own_part, hasher);
    if (from != 0) part.misses = part.index->find_rows(tables[from]->rows(), source_part, part.groups);
    part.columns = std::move(source_part);
  }
}

// Where the part of `lvl` is one run that ends the row, finds where each
// row's part begins in the text of `table`.
void find_part_starts(join_level& lvl, const relation& table) {
  const row_store& rows = table.rows();
  if (lvl.runs.size() != 1 || lvl.runs[0].last + 1 != table.attrs().size() ||
      rows.has_value_bounds())
    return;
  const char* text = rows.text().data();
  for (std::size_t r = 0; r < rows.size(); ++r)
    lvl.part_begin.push_back(
        rows, r, rows.values(r, lvl.runs[0].first, lvl.runs[0].last).data() - text);
  lvl.has_part_begin = true;
}

// Where the part of `lvl` is any other, finds where each of its runs begins
// and ends in each row of `table`.
void find_run_places(join_level& lvl, const relation& table) {
  const row_store& rows = table.rows();
  if (lvl.has_part_begin || lvl.runs.empty() || rows.has_value_bounds()) return;
  const std::size_t n = rows.size();
  // Kept where they take at most a quarter of the table's text: a part of
  // many runs in short rows would cost more than the rows.
  const std::size_t bytes = 2 * sizeof(std::uint16_t) * lvl.runs.size() * n;
  if (bytes > rows.text().size() / 4) return;
  lvl.run_places.reserve(2 * lvl.runs.size() * n);
  std::vector<std::string_view> values;
  for (std::size_t r = 0; r < n; ++r) {
    rows.split(r, values);
    const char* row = rows.text().data() + rows.row_begin(r);
    for (const join_level::run& run : lvl.runs) {
      const std::string_view first = values[run.first], last = values[run.last];
      const std::size_t end = last.data() + last.size() - row;
      if (end > std::numeric_limits<std::uint16_t>::max()) {
        lvl.run_places = pod_array<std::uint16_t>();
        return;
      }
      lvl.run_places.push_back(static_cast<std::uint16_t>(first.data() - row));
      lvl.run_places.push_back(static_cast<std::uint16_t>(end));
    }
  }
  lvl.has_run_places = true;
}

}  // namespace

join_plan::join_plan(std::vector<const relation*> tables_in, std::uint64_t first_rows_in,
                     std::size_t first_longest_row)
    : tables(std::move(tables_in)), first_rows(first_rows_in) {
  assert(tables.size() >= 2);
  // Where each of the join's attributes comes from, and the first of them
  // with each name and width: the one a later table is compared with.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> origin;
  std::unordered_map<std::string, std::uint32_t> first_with;
  auto add_attrs = [&](std::uint32_t t, const std::vector<std::uint32_t>& columns) {
    for (std::uint32_t c : columns) {
      const attr_head& a = tables[t]->attrs()[c];
      first_with.emplace(attr_key(a), static_cast<std::uint32_t>(attrs.size()));
      attrs.push_back(a);
      origin.emplace_back(t, c);
    }
  };
  std::vector<std::uint32_t> columns(tables[0]->attrs().size());
  for (std::uint32_t c = 0; c < columns.size(); ++c) columns[c] = c;
  add_attrs(0, columns);

  levels.emplace_back();  // table 0 has none
  for (std::uint32_t t = 1; t < tables.size(); ++t) {
    auto lvl = std::make_unique<join_level>();
    const std::vector<attr_head>& own = tables[t]->attrs();
    std::vector<std::uint32_t> added;
    std::vector<key_part> key;
    for (std::uint32_t c = 0; c < own.size(); ++c) {
      auto found = first_with.find(attr_key(own[c]));
      if (found == first_with.end())
        added.push_back(c);
      else
        key.push_back({origin[found->second].first, origin[found->second].second, c});
    }
    set_key(*lvl, std::move(key));
    set_runs(*lvl, added, !attrs.empty());
    // Names repeated within one table all count as new: the table is
    // compared with the join before it, not with itself.
    add_attrs(t, added);
    lvl->columns_after = attrs.size();
    index_rows(*lvl, *tables[t], tables, hasher);
    find_part_starts(*lvl, *tables[t]);
    find_run_places(*lvl, *tables[t]);
    if (lvl->source == 0) keyed_on_first.push_back(t);
    levels.push_back(std::move(lvl));
  }
  links.resize(tables.size());
  // Those from the first table point at no groups: a part of it links them.
  const auto no_first_groups = [](std::size_t) { return first_table_groups{}; };
  for (std::size_t t = 1; t < tables.size(); ++t) links[t] = links_of(*levels[t], no_first_groups);

  // What joining needs room for, so that the room can be had before the
  // output is touched.
  for (std::size_t t = 0; t < tables.size(); ++t) {
    most_columns = std::max(most_columns, tables[t]->attrs().size());
    if (t == 0) continue;
    most_runs = std::max(most_runs, levels[t]->runs.size());
    widest_key = std::max(widest_key, levels[t]->key_tables.size());
  }
  prefix_bound = first_longest_row;
  for (std::size_t t = 1; t + 1 < tables.size(); ++t) {
    const row_store& rows = tables[t]->rows();
    std::uint64_t longest = 0;
    for (std::size_t r = 0; r < rows.size(); ++r)
      longest = std::max(longest, rows.row_end(r) - rows.row_begin(r));
    prefix_bound += longest + text_syntax::value_separator.size() * levels[t]->runs.size();
  }
}

}  // namespace natjoin
