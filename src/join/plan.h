// join/plan: how the tables of a join meet (the levels: key sources, runs of added columns, part starts), and the lookup of a level's matching rows. Throws only std::bad_alloc; unchanged once readied for joining, and then safe to read from any thread.
#ifndef NATJOIN_JOIN_PLAN_H
#define NATJOIN_JOIN_PLAN_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "base/offset_array.h"
#include "base/pod_array.h"
#include "join/join_links.h"
#include "join/key_hash.h"
#include "join/key_index.h"
#include "relation/relation.h"

namespace natjoin {

// Where each row's part of the joined rows begins in a table's text. Kept as
// the offset from the row's start in one byte a row where every offset fits,
// as it does where the key is short and comes first; in two bytes where they
// fit, as they do but for values of kilobytes; as the full offset otherwise.
class part_starts {
 public:
  // Records that row `r` of `rows`, the next row, has its part at `begin`.
  void push_back(const row_store& rows, std::size_t r, std::uint64_t begin) {
    const std::uint64_t in_row = begin - rows.row_begin(r);
    if (form_ == one_byte && in_row > std::numeric_limits<std::uint8_t>::max()) {
      for (std::uint8_t k : in_row8_) in_row16_.push_back(k);
      in_row8_ = pod_array<std::uint8_t>();
      form_ = two_bytes;
    }
    if (form_ == two_bytes && in_row > std::numeric_limits<std::uint16_t>::max()) {
      for (std::size_t k = 0; k < in_row16_.size(); ++k)
        in_text_.push_back(rows.row_begin(k) + in_row16_[k]);
      in_row16_ = pod_array<std::uint16_t>();
      form_ = full;
    }
    if (form_ == one_byte)
      in_row8_.push_back(static_cast<std::uint8_t>(in_row));
    else if (form_ == two_bytes)
      in_row16_.push_back(static_cast<std::uint16_t>(in_row));
    else
      in_text_.push_back(begin);
  }

  std::uint64_t operator()(const row_store& rows, std::size_t r) const {
    if (form_ == one_byte) return rows.row_begin(r) + in_row8_[r];
    if (form_ == two_bytes) return rows.row_begin(r) + in_row16_[r];
    return in_text_[r];
  }

  void prefetch(std::size_t r) const {
    if (form_ == one_byte)
      __builtin_prefetch(in_row8_.data() + r);
    else if (form_ == two_bytes)
      __builtin_prefetch(in_row16_.data() + r);
    else
      in_text_.prefetch(r);
  }

 private:
  enum form { one_byte, two_bytes, full };
  pod_array<std::uint8_t> in_row8_;
  pod_array<std::uint16_t> in_row16_;
  offset_array in_text_;
  form form_ = one_byte;
};

// One table after the first: how its rows meet the join of the tables
// before it, and which of its values the joined rows take.
struct join_level {
  // Key value k is column key_columns[k] of table key_tables[k], and must
  // equal this table's column own_key_columns[k]. No key: every row matches.
  std::vector<std::uint32_t> key_tables;
  std::vector<std::uint32_t> key_columns;
  std::vector<std::uint32_t> own_key_columns;

  // The columns the joined rows take from this table, as runs of adjacent
  // columns: each run is one stretch of the row's text.
  struct run {
    std::uint32_t first, last;
    bool separator;  // whether value_separator goes before it: it is not the first column
  };
  std::vector<run> runs;

  std::size_t columns_after = 0;  // attributes of the join up to this table

  std::unique_ptr<key_index> index;
  // Where every key value comes from one earlier table, the group of each of
  // that table's rows is looked up once, here, instead of once per joined
  // row; for the first table's rows, once for each part of them, in the
  // part (see join/first_part.h).
  int source = -1;
  pod_array<std::uint32_t> group_of_source_row;
  std::size_t source_rows_without_group = 0;
  // Where every group has one row, as where the key is unique, that row
  // stands in group_of_source_row in place of its group: two fewer lookups,
  // each a cache miss on large tables, for every joined row. Set once the
  // rows are counted and reduced (see join/reduce.h), which need the groups.
  bool source_row_is_row = false;
  // The same where the source is the first table, whose rows come a part at
  // a time: the one row of each group, or none for a group left empty,
  // looked up for each part's rows. Not made where the index has one row
  // each, whose groups are their rows.
  pod_array<std::uint32_t> row_of_group;
  // Where the key comes from several tables: for each of them, this table's
  // rows grouped by its part of the key, and the group of each of its rows
  // (the first table's: in each part of it), for the semi-joins and the
  // counting (they need no more).
  struct key_part {
    std::uint32_t source;                 // the table this part comes from
    std::vector<std::uint32_t> columns;   // the source's columns of the part
    std::unique_ptr<key_index> index;     // this table's rows by their part
    pod_array<std::uint32_t> groups;      // the group of each source row; none for the first
    std::size_t misses = 0;               // the nones in groups
  };
  std::vector<key_part> parts;
  // Without a key: the numbers of all rows, which then all match.
  pod_array<std::uint32_t> all_rows;
  // Where the part is one run that ends the row, as it is where the key
  // comes first: where in the table's text each row's part begins, found
  // once here instead of once per joined row.
  part_starts part_begin;
  bool has_part_begin = false;
  // Where the part is several runs, or one that does not end the row: where
  // run k of row r begins and ends, from the row's start, at
  // run_places[2 * (r * runs.size() + k)] and the entry after it, found once
  // here. Not made where some row's runs end past 64 KiB into it (values
  // of kilobytes, which cost more to copy than to find) or the rows keep
  // their values' bounds.
  pod_array<std::uint16_t> run_places;
  bool has_run_places = false;

  // Row r's part as runs.size() pieces at `out`, and their size, separators
  // not counted.
  // REQUIRES: has_run_places.
  std::size_t placed_part(const row_store& rows, std::uint32_t r, std::string_view* out) const {
    const char* at = rows.text().data() + rows.row_begin(r);
    const std::uint16_t* place = run_places.data() + 2 * runs.size() * r;
    std::size_t size = 0;
    for (std::size_t k = 0; k < runs.size(); ++k, place += 2) {
      out[k] = std::string_view(at + place[0], place[1] - place[0]);
      size += out[k].size();
    }
    return size;
  }

  bool keyed() const { return !key_tables.empty(); }
};

// The natural join of tables taken left to right, planned: the first joined
// with the second, that with the third, and so on. Two tables share an
// attribute when both name and width are equal; where a table names it more
// than once, the first of the left side's columns is compared, and every one
// of the right side's columns must equal it. The joined table's attributes
// are those of the first table, then each further table's attributes that
// the join so far lacks.
//
// The first table's rows come a part at a time (see join/first_rows.h), and
// what the levels keyed on the first table know of them (their groups,
// which are live) is held with each part (see join/first_part.h), not here:
// tables[0] gives the first table's attributes only. Once readied for
// joining, the plan is only read.
struct join_plan {
  // Plans the join of `tables` and indexes all but the first, whose rows,
  // `first_rows` of them, the longest `first_longest_row` bytes long, come
  // later a part at a time; tables[0] need only have the first table's
  // attributes. The tables must outlive the plan and stay unchanged.
  // Throws std::bad_alloc.
  // REQUIRES: at least two tables.
  join_plan(std::vector<const relation*> tables, std::uint64_t first_rows,
            std::size_t first_longest_row);

  std::vector<const relation*> tables;
  std::uint64_t first_rows;  // the rows of the whole first table
  std::vector<attr_head> attrs;                       // the joined table's
  std::vector<std::unique_ptr<join_level>> levels;    // levels[i] for table i >= 1
  std::vector<std::size_t> keyed_on_first;            // the levels whose key is the first table's
  std::vector<table_links> links;                     // links[i] for table i; none for 0
  // Left by the reduction (join/reduce.h): whether no row can reach the
  // result. Dropped rows of the tables after the first are out of their
  // levels; those of the first are told apart as each part comes, by the
  // links of tables 1 .. live_through (none while it is 0).
  std::size_t live_through = 0;
  bool empty = false;
  // The most a joined row's prefix, every table's part but the last one's,
  // can take: the longest row of each of those tables, with the separators
  // before its runs. And the most runs a level has, columns a table, and
  // values a key.
  std::size_t prefix_bound = 0;
  std::size_t most_runs = 0;
  std::size_t most_columns = 0;
  std::size_t widest_key = 0;
  key_hasher hasher;
};

// What links a level's key, or a part of it, to the rows of the first
// table at hand: their groups in its index, and how many have none. A plan
// has none (see first_part).
struct first_table_groups {
  const pod_array<std::uint32_t>* groups = nullptr;
  const std::size_t* misses = nullptr;
};

// The part of a level's key first_groups_of is asked for: its whole key
// from one table, or key part q of a key from several.
constexpr std::size_t whole_key = ~std::size_t(0);

// The links of `lvl` to the tables its key comes from, its own first, then
// one for each key part; those from the first table point at
// first_groups_of(whole_key) or first_groups_of(q), a first_table_groups.
template <typename FirstGroupsOf>
table_links links_of(const join_level& lvl, FirstGroupsOf first_groups_of) {
  table_links links;
  auto link = [&](int source, const key_index* index, const pod_array<std::uint32_t>* groups,
                  const std::size_t* misses, std::size_t part) {
    if (source != 0) {
      links.push_back({static_cast<std::uint32_t>(source), index, groups, misses});
      return;
    }
    const first_table_groups first = first_groups_of(part);
    links.push_back({0, index, first.groups, first.misses});
  };
  if (lvl.source >= 0)
    link(lvl.source, lvl.index.get(), &lvl.group_of_source_row, &lvl.source_rows_without_group,
         whole_key);
  for (std::size_t q = 0; q < lvl.parts.size(); ++q) {
    const join_level::key_part& part = lvl.parts[q];
    link(static_cast<int>(part.source), part.index.get(), &part.groups, &part.misses, q);
  }
  return links;
}

}  // namespace natjoin

#endif  // NATJOIN_JOIN_PLAN_H
