// join/semi_join: which rows of a join's tables can reach its result, found by semi-joins from the last table back. Throws only std::bad_alloc; one thread at a time.
#ifndef NATJOIN_JOIN_SEMI_JOIN_H
#define NATJOIN_JOIN_SEMI_JOIN_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "join/join_links.h"

namespace natjoin {

// Which rows of each table of a join may still be in a joined row:
// all of them at first; rows are only ever dropped. The first table's rows
// may be left out, kept by no flag: the first table is then the source of
// links but never loses a row here (see join/first_part.h for how its rows
// are told apart), its count staying its size.
class live_rows {
 public:
  // Every row of tables of table_rows[t] rows each is live; the first
  // table's rows are kept track of only where `track_first`.
  explicit live_rows(const std::vector<std::size_t>& table_rows, bool track_first = true);

  // Whether table t's rows are kept track of.
  bool tracks(std::size_t t) const { return t > 0 || track_first_; }

  bool live(std::size_t t, std::uint32_t r) const { return flags_[t][r] != 0; }

  // One flag per row of table t, nonzero for a live row.
  const std::uint8_t* flags(std::size_t t) const { return flags_[t].data(); }

  // The number of live rows of table t.
  std::size_t count(std::size_t t) const { return count_[t]; }

  // The first table without a live row, or the number of tables: the
  // joins of it with the tables before it, and all later ones, have no row.
  std::size_t first_empty() const { return first_empty_; }

  // Drops row r of table t; nothing if it is dropped already.
  // REQUIRES: tracks(t).
  void drop(std::size_t t, std::uint32_t r) {
    assert(tracks(t));
    if (!flags_[t][r]) return;
    flags_[t][r] = 0;
    if (--count_[t] == 0 && t < first_empty_) first_empty_ = t;
  }

 private:
  std::vector<std::vector<std::uint8_t>> flags_;
  std::vector<std::size_t> count_;
  std::size_t first_empty_;
  bool track_first_;
};

// Drops from `live` rows of tables 0 .. last that reach no row of their
// join, the join of tables 0 .. last whose links are links[1 .. last]: from
// table `last` back to table 1, each table's sources lose the rows whose
// group in it has no live row. Where each table's key comes from one table
// (at most one link each), every live row of a table then meets, in each
// later table keyed on it, a live row that does the same, and so on to the
// last table: nested loops from the first table's live rows, taking only
// live rows, reach no row that fails to end in a joined row, or some table
// up to `last` has no live row (first_empty() <= last). (A row of a later
// table may stay live though its source has no live row that meets it; the
// nested loops never reach it.) Where a key comes from several tables, the
// values from each are used alone, which drops fewer rows. Costs a look at each
// row of each link's two tables, none where a link can drop no row; stops
// early once a table up to `last` is empty. Links from a table that `live`
// does not keep track of are passed over.
// REQUIRES: last < links.size(); each link's source is below its table.
void reduce_to_joined(const std::vector<table_links>& links, std::size_t last, live_rows& live);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_SEMI_JOIN_H
