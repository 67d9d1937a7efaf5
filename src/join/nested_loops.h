// join/nested_loops: the rows of a prepared join walked in nested-loop order, a table at a time, for the counting, the writing and the building. Throws only std::bad_alloc, where a cursor is made; works in a cursor and a part of the first table of its own, so that threads with their own may share a join.
#ifndef NATJOIN_JOIN_NESTED_LOOPS_H
#define NATJOIN_JOIN_NESTED_LOOPS_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "join/first_part.h"
#include "join/prepared_join.h"

namespace natjoin {

// These run once or more for every joined row: they are inline, in one
// header, so that the loops that call them are compiled with them.

// The room the nested loops over a join's levels work in, made before they
// start, so that they allocate nothing: each level's current row, where its
// matching rows are, room to gather a key from several tables, and each
// level's slice of the current row where it is located.
struct join_cursor {
  // Room for the loops over `p`.
  explicit join_cursor(const prepared_join& p)
      : rows(p.tables.size()), found_row(p.tables.size()), next(p.tables.size()), end(p.tables.size()),
        pieces(p.tables.size() * p.most_pieces), through(p.tables.size()) {
    values.reserve(p.most_columns);
    key.reserve(p.widest_key);
    most_pieces = p.most_pieces;
  }

  std::vector<std::uint32_t> rows;
  // Level i's one matching row, where its index lists no rows, each of its
  // groups being a row: next[i] points at found_row[i].
  std::vector<std::uint32_t> found_row;
  std::vector<const std::uint32_t*> next, end;
  std::vector<std::string_view> values, key;
  // Level i's slice of the current row: most_pieces pieces from
  // pieces[i * most_pieces], and the joined row's size up to its end,
  // separators included, through[i].
  std::vector<std::string_view> pieces;
  std::vector<std::size_t> through;
  std::size_t most_pieces = 1;
  // How many rows of the tables the loops have taken one by one.
  std::uint64_t visited = 0;

  std::string_view* slice(std::size_t i) { return pieces.data() + i * most_pieces; }
  const std::string_view* slice(std::size_t i) const { return pieces.data() + i * most_pieces; }
};

// What each row of level i's source finds in level i, keyed on that one
// table: its group, or, where p.single_rows(i) is used, its one row; the
// part at hand's for the first table.
inline const std::uint32_t* source_matches(const prepared_join& p, const first_part& f,
                                           std::size_t i) {
  const bool single = p.single_rows(i).used;
  if (p.levels[i].source == 0) return single ? f.single_rows(i) : f.groups(i);
  return single ? p.single_rows(i).row_of_source_row.data() : p.rows(i).group_of_source_row.data();
}

// Sets c.next[i] and c.end[i] to where the rows of level i that match
// c.rows[0 .. i - 1], the current rows of the levels before it, are listed.
inline void matching_rows(const prepared_join& p, const first_part& f, join_cursor& c,
                          std::size_t i) {
  const std::uint32_t* rows = c.rows.data();
  const std::uint32_t*& begin = c.next[i];
  const std::uint32_t*& end = c.end[i];
  const join_level& lvl = p.levels[i];
  const level_rows& lr = p.rows(i);
  if (!lvl.keyed()) {
    begin = lr.all_rows.data();
    end = begin + lr.all_rows.size();
    return;
  }
  std::uint32_t g;
  if (lvl.source >= 0) {
    const std::uint32_t& found = source_matches(p, f, i)[rows[lvl.source]];
    if (p.single_rows(i).used) {
      begin = &found;
      end = found == key_index::none ? begin : begin + 1;
      return;
    }
    g = found;
  } else {
    const std::size_t width = lvl.key_tables.size();
    c.key.resize(width);  // within the room made for it
    std::string_view* k = c.key.data();
    // Key values from several tables, each table's together: a row that
    // gives more than one of them is split once.
    for (std::size_t j = 0; j < width; ++j) {
      const std::uint32_t t = lvl.key_tables[j];
      const row_store& source = table_rows(p, f, t);
      const bool first_of_table = j == 0 || lvl.key_tables[j - 1] != t;
      const bool last_of_table = j + 1 == width || lvl.key_tables[j + 1] != t;
      if (first_of_table && last_of_table) {
        k[j] = source.value(rows[t], lvl.key_columns[j]);
      } else {
        if (first_of_table) source.split(rows[t], c.values);
        k[j] = c.values[lvl.key_columns[j]];
      }
    }
    g = lr.index->find(k);
  }
  if (g == key_index::none) {
    begin = end = nullptr;
  } else if (lr.index->one_row_each()) {
    // Group g is row g, held in the cursor to be listed.
    c.found_row[i] = g;
    begin = &c.found_row[i];
    end = begin + 1;
  } else {
    begin = lr.index->rows_begin(g);
    end = lr.index->rows_end(g);
  }
}

// Locates level i's slice of the current row, c.rows[i], in c.slice(i),
// and the joined row's size up to its end in c.through[i].
inline void locate_slice(const prepared_join& p, const first_part& f, join_cursor& c,
                         std::size_t i) {
  const table_slice& s = p.levels[i].slice;
  const std::size_t size = s.locate(table_rows(p, f, i), c.rows[i], c.slice(i), c.values);
  c.through[i] = (i == 0 ? 0 : c.through[i - 1]) + s.separator_bytes() + size;
}

// Puts the joined row whose slices c.slice(0 .. last) hold together in
// `row` (see join/joined_row.h).
template <typename Row>
void compose_row(const prepared_join& p, const join_cursor& c, Row& row) {
  for (std::size_t i = 0; i < p.tables.size(); ++i) row.slice(p.levels[i].slice, c.slice(i));
}

// Asks the processor to start loading what the rows of the part `f` after
// `r0` will need; changes nothing.
[[gnu::always_inline]] inline void prefetch_ahead(const prepared_join& p, const first_part& f,
                                                 std::size_t r0) {
  // The rows of a level keyed on the first table are met in random order,
  // and finding one is a chain of four loads, each a cache miss on large
  // tables: its group's place, the group's first row, where that row is,
  // and its text. Each is asked for a stage ahead of the next, so that by
  // the time a row of the first table is joined, all four are at hand.
  constexpr std::size_t rows_a_stage = 8;
  const std::size_t n = f.rows().size();
  for (std::size_t i : p.keyed_on_first) {
    const key_index& index = *p.rows(i).index;
    const table_slice& slice = p.levels[i].slice;
    const row_store& rows = p.tables[i]->rows();
    const std::uint32_t* found = source_matches(p, f, i);
    auto at_stage = [&](std::size_t stage) {
      const std::size_t r = r0 + stage * rows_a_stage;
      return r < n ? found[r] : key_index::none;
    };
    std::uint32_t g;
    if (p.single_rows(i).used) {
      if ((g = at_stage(2)) != key_index::none) slice.prefetch_place(rows, g);
      if ((g = at_stage(1)) != key_index::none) slice.prefetch_text(rows, g);
      continue;
    }
    if ((g = at_stage(4)) != key_index::none) index.prefetch_group(g);
    if ((g = at_stage(3)) != key_index::none) index.prefetch_rows(g);
    if ((g = at_stage(2)) != key_index::none && index.group_size(g) > 0)
      slice.prefetch_place(rows, index.first_row(g));
    if ((g = at_stage(1)) != key_index::none && index.group_size(g) > 0)
      slice.prefetch_text(rows, index.first_row(g));
  }
}

// Walks the rows of the join `p` whose first table's rows are those of the
// part `f`, in nested-loop order, the first table outermost, down to level
// `deepest`: each row of a level is followed by the rows of the next level
// that match it and the rows before. The first table's rows that cannot
// reach the result are passed over; those of the other tables are out of
// their levels already. With the rows taken so far in c.rows, it calls:
//  - v.took(i) once a row of level i < deepest is taken; false ends the
//    walk;
//  - v.opened(i) once the rows of level i that match are c.next[i] up to
//    c.end[i], which it may narrow; a failure ends the walk;
//  - v.reached() once a row of level `deepest` is taken; a failure ends the
//    walk.
// Gives back the failure that ended it, if any. Works in `c`, made for
// `p`, adds to c.visited the rows it takes, and allocates nothing.
// REQUIRES: deepest < p.tables.size().
template <typename Visitor>
status walk_rows(const prepared_join& p, const first_part& f, join_cursor& c, std::size_t deepest,
                 Visitor& v) {
  // Nested loops over the levels, as deep as there are tables, kept on a
  // stack of their own: a run may join thousands of tables.
  if (p.empty()) return status();
  std::uint32_t* const rows = c.rows.data();
  const std::uint32_t** const next = c.next.data();
  const std::uint32_t** const end = c.end.data();
  std::uint64_t visited = 0;  // kept here, not in the cursor, in the hot loop
  status ended;
  const std::uint8_t* live = f.live();
  const std::size_t first_rows = f.rows().size();
  for (std::size_t r0 = 0; r0 < first_rows && ended.ok(); ++r0) {
    prefetch_ahead(p, f, r0);
    if (live != nullptr && !live[r0]) continue;
    ++visited;
    rows[0] = static_cast<std::uint32_t>(r0);
    if (deepest == 0) {
      ended = v.reached();
      continue;
    }
    if (!v.took(0)) break;
    std::size_t i = 1;
    matching_rows(p, f, c, i);
    ended = v.opened(i);
    while (ended.ok() && i > 0) {
      if (next[i] == end[i]) {
        --i;
        continue;
      }
      rows[i] = *next[i]++;
      ++visited;
      if (i == deepest) {
        ended = v.reached();
        continue;
      }
      if (!v.took(i)) {
        c.visited += visited;
        return status();
      }
      ++i;
      matching_rows(p, f, c, i);
      ended = v.opened(i);
    }
  }
  c.visited += visited;
  return ended;
}

}  // namespace natjoin

#endif  // NATJOIN_JOIN_NESTED_LOOPS_H
