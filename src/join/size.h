// join/size: whether every join of a planned fold is within the row limit, its rows counted from the sizes of key groups, or by visiting them where a key comes from several tables. Throws only std::bad_alloc; changes the plan, so one thread at a time per plan.
#ifndef NATJOIN_JOIN_SIZE_H
#define NATJOIN_JOIN_SIZE_H

#include <cstdint>

#include "base/status.h"
#include "join/semi_join.h"

namespace natjoin {

class first_rows;
struct join_plan;

// Whether every join of the fold planned in `p` (the first two tables, that
// with the third, and so on, rows that later tables leave without a match
// included) has at most `limit` rows; no_memory if one has more. Most folds
// are settled by a bound, the first table's rows times each further
// table's largest group. Past it, while each table's key comes from one
// earlier table, the joins are counted exactly from the sizes of key groups
// (fold_counter), visiting none of their rows. From the first table whose
// key comes from several tables on, they are counted by visiting the rows
// of the joins before them, but only those that the semi-joins up to that
// table leave: those are dropped from `live`, and from p's levels. The
// first table's rows come from `first`, as often as needed; read_failed if
// it cannot be read. Adds to `visited` the rows of the tables it takes one
// by one.
// REQUIRES: limit < 2^32; `live` is over p's tables, every row live, the
// first table's kept track of by no flag.
status check_size(join_plan& p, first_rows& first, std::uint64_t limit, live_rows& live,
                  std::uint64_t& visited);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_SIZE_H
