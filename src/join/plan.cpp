#include "join/plan.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/text_syntax.h"
#include "base/worker_pool.h"
#include "io/progress.h"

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

// One value of a level's key: column `column` of earlier level `table`,
// compared with the level's own column `own_column`.
struct key_column {
  std::uint32_t table, column, own_column;
};

// Sets the key of `lvl` to `key`, its values in the order of the tables they
// come from, so that a row giving several of them is split once (the order
// of a key's values is the index's own: it changes no match); and its
// source, where they all come from one table.
void set_key(join_level& lvl, std::vector<key_column> key) {
  std::stable_sort(key.begin(), key.end(),
                   [](const key_column& a, const key_column& b) { return a.table < b.table; });
  for (const key_column& k : key) {
    lvl.key_tables.push_back(k.table);
    lvl.key_columns.push_back(k.column);
    lvl.own_key_columns.push_back(k.own_column);
  }
  if (!key.empty() && key.front().table == key.back().table)
    lvl.source = static_cast<int>(key.front().table);
}

// The runs of the columns `added`, ascending, that the joined rows take
// from a table; `after_columns` says whether the join has columns before
// them.
std::vector<column_run> runs_of(const std::vector<std::uint32_t>& added, bool after_columns) {
  std::vector<column_run> runs;
  for (std::size_t k = 0; k < added.size(); ++k) {
    if (k > 0 && added[k] == added[k - 1] + 1)
      runs.back().last = added[k];
    else
      runs.push_back({added[k], added[k], after_columns || k > 0});
  }
  return runs;
}

// The rows of a table listed, or of a source table looked up, in one
// stretch, on one worker: enough that a stretch's work is nothing beside
// its rows.
constexpr std::size_t row_stretch = std::size_t(1) << 16;

// The rows of `table`, the table of `lvl`, indexed on its key (on each
// source key's values where it comes from several tables), the groups of
// the source tables' rows not yet looked up; without a key, every row
// listed. On the workers of `pool`, where one is given.
level_rows index_rows(const join_level& lvl, const relation& table, const key_hasher& hasher,
                      worker_pool* pool) {
  level_rows out;
  if (!lvl.keyed()) {
    const std::size_t n = table.rows().size();
    out.all_rows.reserve(n);
    std::uint32_t* all = out.all_rows.extend(n);
    worker_pool::for_each(pool, (n + row_stretch - 1) / row_stretch, [&](std::size_t k) {
      const std::size_t from = k * row_stretch, to = std::min(n, from + row_stretch);
      for (std::size_t r = from; r < to; ++r) all[r] = static_cast<std::uint32_t>(r);
    });
    return out;
  }
  out.index = std::make_unique<key_index>(table.rows(), lvl.own_key_columns, hasher, pool);
  if (lvl.source >= 0) return out;
  // One index for each table the key comes from, on its values.
  for (std::size_t k = 0; k < lvl.key_tables.size();) {
    const std::uint32_t from = lvl.key_tables[k];
    std::vector<std::uint32_t> own_columns, source_columns;
    for (; k < lvl.key_tables.size() && lvl.key_tables[k] == from; ++k) {
      own_columns.push_back(lvl.own_key_columns[k]);
      source_columns.push_back(lvl.key_columns[k]);
    }
    source_key& key = out.source_keys.emplace_back();
    key.source = from;
    key.index = std::make_unique<key_index>(table.rows(), own_columns, hasher, pool);
    key.columns = std::move(source_columns);
  }
  return out;
}

// A stretch of a source table's rows to look up in an index: their groups
// go to `out`, and how many have none to `misses`.
struct lookup {
  const key_index* index;
  const row_store* rows;
  const std::vector<std::uint32_t>* columns;
  std::size_t from, to;
  std::uint32_t* out;
  std::size_t* misses;
};

// Adds to `lookups` the stretches of the rows of `source` to look up in
// `index`, sizing `groups` for all of them.
void add_lookups(std::vector<lookup>& lookups, const key_index& index, const row_store& source,
                 const std::vector<std::uint32_t>& columns, pod_array<std::uint32_t>& groups,
                 std::size_t& misses) {
  groups.reserve(source.size());
  std::uint32_t* out = groups.extend(source.size());
  for (std::size_t from = 0; from < source.size(); from += row_stretch)
    lookups.push_back({&index, &source, &columns, from,
                       std::min(source.size(), from + row_stretch), out + from, &misses});
}

}  // namespace

join_plan::join_plan(std::vector<const relation*> tables_in, std::uint64_t first_row_count,
                     std::size_t first_longest_row, worker_pool* pool) {
  join_layout& l = layout;
  l.tables = std::move(tables_in);
  l.first_row_count = first_row_count;
  const std::vector<const relation*>& tables = l.tables;
  assert(tables.size() >= 2);
  // Where each of the join's attributes comes from, and the first of them
  // with each name and width: the one a later table is compared with.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> origin;
  std::unordered_map<std::string, std::uint32_t> first_with;
  auto add_attrs = [&](std::uint32_t t, const std::vector<std::uint32_t>& columns) {
    for (std::uint32_t c : columns) {
      const attr_head& a = tables[t]->attrs()[c];
      first_with.emplace(attr_key(a), static_cast<std::uint32_t>(l.attrs.size()));
      l.attrs.push_back(a);
      origin.emplace_back(t, c);
    }
  };
  std::vector<std::uint32_t> columns(tables[0]->attrs().size());
  for (std::uint32_t c = 0; c < columns.size(); ++c) columns[c] = c;
  add_attrs(0, columns);
  l.levels.resize(tables.size());
  l.levels[0].slice = table_slice::whole_row();
  l.levels[0].columns_after = l.attrs.size();

  // Each level's key and the columns it adds, one after the other: each
  // depends on the levels before it.
  std::vector<std::vector<column_run>> runs(tables.size());
  for (std::uint32_t t = 1; t < tables.size(); ++t) {
    join_level& lvl = l.levels[t];
    const std::vector<attr_head>& own = tables[t]->attrs();
    std::vector<std::uint32_t> added;
    std::vector<key_column> key;
    for (std::uint32_t c = 0; c < own.size(); ++c) {
      auto found = first_with.find(attr_key(own[c]));
      if (found == first_with.end())
        added.push_back(c);
      else
        key.push_back({origin[found->second].first, origin[found->second].second, c});
    }
    set_key(lvl, std::move(key));
    runs[t] = runs_of(added, !l.attrs.empty());
    // Names repeated within one table all count as new: the table is
    // compared with the join before it, not with itself.
    add_attrs(t, added);
    lvl.columns_after = l.attrs.size();
    if (lvl.source == 0) l.keyed_on_first.push_back(t);
  }

  // Then the tables' indexes, each on a worker of its own; the source
  // tables' rows looked up in them, in stretches on every worker; and the
  // slices' places. Each index is built, and each slice found, after the
  // build before it on its worker: the slice's places are not held beside
  // an index's build, which holds a group for each row for a while.
  std::uint64_t later_rows = 0;
  for (std::size_t t = 1; t < tables.size(); ++t) later_rows += tables[t]->rows().size();
  run_progress().stage("indexeles", "sor", later_rows);
  rows.resize(tables.size());
  // A large table is built on every worker, in partitions; the others each
  // on one worker, side by side.
  std::vector<std::size_t> apart, whole;
  for (std::size_t t = 1; t < tables.size(); ++t)
    (key_index::builds_in_partitions(pool, tables[t]->rows().size()) ? whole : apart).push_back(t);
  std::atomic<std::uint64_t> indexed{0};
  auto index_table = [&](std::size_t t, worker_pool* on) {
    rows[t] = index_rows(l.levels[t], *tables[t], l.hasher, on);
    l.levels[t].slice = table_slice(tables[t]->rows(), std::move(runs[t]), on);
    indexed += tables[t]->rows().size();
  };
  worker_pool::for_each(pool, apart.size(), [&](std::size_t i) { index_table(apart[i], nullptr); });
  run_progress().at(indexed);
  for (std::size_t t : whole) {
    index_table(t, pool);
    run_progress().at(indexed);
  }
  std::vector<lookup> lookups;
  for (std::size_t t = 1; t < tables.size(); ++t) {
    const join_level& lvl = l.levels[t];
    level_rows& lr = rows[t];
    if (lvl.source > 0)
      add_lookups(lookups, *lr.index, tables[lvl.source]->rows(), lvl.key_columns,
                  lr.group_of_source_row, lr.source_rows_without_group);
    for (source_key& key : lr.source_keys)
      if (key.source != 0)
        add_lookups(lookups, *key.index, tables[key.source]->rows(), key.columns, key.groups,
                    key.misses);
  }
  std::vector<std::size_t> misses(lookups.size());
  worker_pool::for_each(pool, lookups.size(), [&](std::size_t i) {
    const lookup& at = lookups[i];
    key_index::lookup_room room(at.columns->size(), at.rows->columns());
    misses[i] = at.index->find_rows_at(*at.rows, *at.columns, at.from, at.to, at.out, room);
  });
  for (std::size_t i = 0; i < lookups.size(); ++i) *lookups[i].misses += misses[i];

  // What joining needs room for, so that the room can be had before the
  // output is touched.
  for (std::size_t t = 0; t < tables.size(); ++t) {
    l.most_columns = std::max(l.most_columns, tables[t]->attrs().size());
    l.most_pieces = std::max(l.most_pieces, l.levels[t].slice.pieces());
    l.widest_key = std::max(l.widest_key, l.levels[t].key_tables.size());
  }
  l.prefix_bound = first_longest_row;
  for (std::size_t t = 1; t + 1 < tables.size(); ++t)
    l.prefix_bound += tables[t]->rows().longest_row() + l.levels[t].slice.separator_bytes();
}

}  // namespace natjoin
