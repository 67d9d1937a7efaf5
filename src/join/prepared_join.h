// join/prepared_join: a planned join with the rows that cannot reach its result dropped, as the check leaves it for the joining. Throws only std::bad_alloc, and only while made; unchanged once made, safe to read from any thread.
#ifndef NATJOIN_JOIN_PREPARED_JOIN_H
#define NATJOIN_JOIN_PREPARED_JOIN_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/pod_array.h"
#include "base/status.h"
#include "join/join_links.h"
#include "join/plan.h"
#include "join/semi_join.h"

namespace natjoin {

class first_rows;
class worker_pool;

// How a level whose key comes from one table is looked up from the rows of
// that table, where every group of its index has at most one row, as where
// the key is unique: the row stands in place of its group, two fewer
// lookups for every joined row, each a cache miss on large tables.
struct single_row_lookup {
  bool used = false;
  // Where the source is a later table: the one row of each of its rows,
  // none for none.
  pod_array<std::uint32_t> row_of_source_row;
  // Where it is the first, whose rows come a part at a time: the one row of
  // each group, none for a group left empty, looked up for each part's rows
  // in place of the index's two arrays. Not made where every row is a
  // group of its own, whose group is its row.
  pod_array<std::uint32_t> row_of_group;
};

// A join's layout with the rows of its levels that the joining takes: the
// rows of the tables after the first that cannot reach the join of levels
// 0 .. live_through() are out of their levels' groups, and those of the
// first table are told apart as each part of it comes (see
// join/first_part.h). Made only by the check (see join/check.h), which
// alone decides that a join may be written: the one it gives back is final,
// and those it makes on the way, for the counting, never leave it.
// Unchanged once made.
class prepared_join : public join_layout {
 public:
  prepared_join(prepared_join&&) noexcept = default;
  prepared_join& operator=(prepared_join&&) noexcept = default;

  // Whether no row can reach the result.
  bool empty() const { return empty_; }

  // Whether the check is done with it: it may be joined.
  bool final() const { return final_; }

  // The levels through which the first table's rows are told apart; 0 for
  // none.
  std::size_t live_through() const { return live_through_; }

  // The rows of level t >= 1.
  const level_rows& rows(std::size_t t) const { return rows_[t]; }

  // How level t is looked up where its groups are single rows.
  const single_row_lookup& single_rows(std::size_t t) const { return single_[t]; }

  // The links of level t >= 1 to the levels its key comes from; those from
  // the first table point at no groups: a part of it links them (see
  // first_part::links).
  // REQUIRES: !final().
  table_links links(std::size_t t) const {
    assert(!final_);
    return links_of(levels[t], rows_[t], [](std::size_t) { return first_table_groups{}; });
  }

 private:
  friend result<std::unique_ptr<prepared_join>> check_join(join_plan&& plan, first_rows& first,
                                                           std::uint64_t limit,
                                                           std::uint64_t& visited,
                                                           worker_pool* pool);

  // `plan` as it is, no row dropped: for the counting.
  explicit prepared_join(join_plan&& plan);

  // `before` with the rows that `live` drops out of its levels after the
  // first, and the first table's rows told apart by the links of levels
  // 1 .. through; made of before's memory, which is left empty. Where
  // `final`, the single row lookups are made, and links() no longer asked
  // for (the counting is done).
  // REQUIRES: `live` is over the tables, every table with a live row;
  // through >= before.live_through().
  prepared_join(prepared_join&& before, const live_rows& live, std::size_t through, bool final);

  // `before`, which is left empty, with no row to join: some join of the
  // fold is empty.
  static prepared_join without_rows(prepared_join&& before);

  std::vector<level_rows> rows_;
  std::vector<single_row_lookup> single_;
  std::size_t live_through_ = 0;
  bool empty_ = false;
  bool final_ = false;
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_PREPARED_JOIN_H
