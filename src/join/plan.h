// join/plan: the first phase of a join: how its tables meet (each level's key and slice) and the later tables indexed on their keys. Throws only std::bad_alloc; unchanged once made, safe to read from any thread.
#ifndef NATJOIN_JOIN_PLAN_H
#define NATJOIN_JOIN_PLAN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/pod_array.h"
#include "join/join_links.h"
#include "join/key_hash.h"
#include "join/key_index.h"
#include "join/slice.h"
#include "relation/relation.h"

namespace natjoin {

class worker_pool;

// A join's tables are its levels, in the order of the fold: level 0 is the
// first table, the outermost of the nested loops, and level t the table
// joined t-th. A level after the first is met by the rows of the levels
// before it through its key.
struct join_level {
  // Key value k is column key_columns[k] of level key_tables[k], and must
  // equal this level's column own_key_columns[k]. No key: every row
  // matches. Values from one table stand together, in the tables' order.
  std::vector<std::uint32_t> key_tables;
  std::vector<std::uint32_t> key_columns;
  std::vector<std::uint32_t> own_key_columns;

  // The one earlier level the whole key comes from; -1 where there is no
  // key, or it comes from several.
  int source = -1;

  // The columns the joined rows take from this level's table.
  table_slice slice;

  std::size_t columns_after = 0;  // attributes of the join up to this level

  bool keyed() const { return !key_tables.empty(); }
  bool keyed_on_several() const { return keyed() && source < 0; }
};

// The values of a key that come from one of the tables it comes from, and
// the level's rows grouped by them: for the semi-joins and the counting.
struct source_key {
  std::uint32_t source;                 // the level they come from
  std::vector<std::uint32_t> columns;   // the source's columns of them
  std::unique_ptr<key_index> index;     // the level's rows by them
  pod_array<std::uint32_t> groups;      // the group of each source row; none for the first table
  std::size_t misses = 0;               // the nones in groups
};

// The rows of a level after the first, as the joining finds them.
struct level_rows {
  // By the whole key, where there is one.
  std::unique_ptr<key_index> index;
  // Where the key comes from one table, but the first (whose rows come a
  // part at a time, see join/first_part.h): the group of each of its rows,
  // looked up once here instead of once per joined row, and how many have
  // none.
  pod_array<std::uint32_t> group_of_source_row;
  std::size_t source_rows_without_group = 0;
  // Where the key comes from several tables: one for each.
  std::vector<source_key> source_keys;
  // Without a key: the numbers of all rows, which then all match.
  pod_array<std::uint32_t> all_rows;
};

// What a join's tables are, what its joined table is, and how its levels
// meet: everything about a join but which rows it takes, which the check
// decides (see join/prepared_join.h). Two tables share an attribute when
// both name and width are equal; where a table names it more than once,
// the first of the left side's columns is compared, and every one of the
// right side's columns must equal it. The joined table's attributes are
// those of the first table, then each further table's attributes that the
// join so far lacks.
struct join_layout {
  std::vector<const relation*> tables;  // tables[0]: the first table's attributes only
  std::uint64_t first_row_count = 0;    // the rows of the whole first table
  std::vector<attr_head> attrs;         // the joined table's
  std::vector<join_level> levels;       // one for each table
  std::vector<std::size_t> keyed_on_first;  // the levels whose key is the first table's
  // The most a joined row's prefix, every level's slice but the last
  // one's, can take: the longest row of each of those tables, with the
  // separators before its runs. And the most pieces a slice has, columns a
  // table, and values a key.
  std::size_t prefix_bound = 0;
  std::size_t most_pieces = 1;
  std::size_t most_columns = 0;
  std::size_t widest_key = 0;
  key_hasher hasher;

  std::size_t last() const { return tables.size() - 1; }
};

// The first phase of a join of tables taken left to right: its layout,
// and each later table indexed on its key. The first table's rows come
// later, a part at a time (see join/first_rows.h): tables[0] gives its
// attributes only. Read by the check, which takes it over.
struct join_plan {
  // Plans the join of `tables` and indexes all but the first, whose rows,
  // `first_row_count` of them, the longest `first_longest_row` bytes long,
  // come later; the indexes built, and looked up, on the workers of
  // `pool`, where one is given. The tables must outlive the plan and stay
  // unchanged. Throws std::bad_alloc.
  // REQUIRES: at least two tables.
  join_plan(std::vector<const relation*> tables, std::uint64_t first_row_count,
            std::size_t first_longest_row, worker_pool* pool = nullptr);

  join_layout layout;
  std::vector<level_rows> rows;  // rows[t] for level t >= 1; none for 0
};

// What links a level's key, or the values of it from one table, to the
// rows of the first table at hand: their groups in its index, and how many
// have none.
struct first_table_groups {
  const pod_array<std::uint32_t>* groups = nullptr;
  const std::size_t* misses = nullptr;
};

// The source key first_groups_of is asked for: the whole key from one
// table, or source key q of a key from several.
constexpr std::size_t whole_key = ~std::size_t(0);

// The links of a level, laid out as `lvl` with rows `rows`, to the tables
// its key comes from; those from the first table point at
// first_groups_of(whole_key) or first_groups_of(q), a first_table_groups.
template <typename FirstGroupsOf>
table_links links_of(const join_level& lvl, const level_rows& rows, FirstGroupsOf first_groups_of) {
  table_links links;
  auto link = [&](int source, const key_index* index, const pod_array<std::uint32_t>* groups,
                  const std::size_t* misses, std::size_t key) {
    if (source != 0) {
      links.push_back({static_cast<std::uint32_t>(source), index, groups, misses});
      return;
    }
    const first_table_groups first = first_groups_of(key);
    links.push_back({0, index, first.groups, first.misses});
  };
  if (lvl.source >= 0)
    link(lvl.source, rows.index.get(), &rows.group_of_source_row, &rows.source_rows_without_group,
         whole_key);
  for (std::size_t q = 0; q < rows.source_keys.size(); ++q) {
    const source_key& key = rows.source_keys[q];
    link(static_cast<int>(key.source), key.index.get(), &key.groups, &key.misses, q);
  }
  return links;
}

}  // namespace natjoin

#endif  // NATJOIN_JOIN_PLAN_H
