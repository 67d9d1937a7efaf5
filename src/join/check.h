// join/check: the second phase of a join: every join of its fold held to the row limit, and the rows that cannot reach its result dropped. Throws only std::bad_alloc; takes a plan over, one thread at a time.
#ifndef NATJOIN_JOIN_CHECK_H
#define NATJOIN_JOIN_CHECK_H

#include <cstdint>
#include <memory>

#include "base/status.h"
#include "join/plan.h"
#include "join/prepared_join.h"

namespace natjoin {

class first_rows;
class worker_pool;

// `plan` readied for joining, once every join of its fold (the first two
// tables, that with the third, and so on, rows that later tables leave
// without a match included) is found to have at most `limit` rows:
// no_memory if one has more, read_failed if the first table's rows, from
// `first`, cannot be read again.
//
// Most folds are settled by a bound, the first table's rows times each
// further table's largest group. Past it, while each table's key comes
// from one earlier table, the joins are counted exactly from the sizes of
// key groups (see join/fold_count.h), visiting none of their rows. From the
// first table whose key comes from several tables on, they are counted by
// visiting the rows of the joins before them, but only those that the
// semi-joins up to that table leave.
//
// Then the rows that reach no joined row are dropped (see
// join/semi_join.h): where each table's key comes from one earlier table,
// the joining takes only rows that end in joined rows. The join given back
// is final: the one kind that may be written or built. Adds to `visited`
// the rows of the tables the counting takes one by one. Where `pool` is
// given, a star's count from the first table read again runs on its
// workers.
// REQUIRES: limit < 2^32; the plan's first table's rows are those of
// `first`.
result<std::unique_ptr<prepared_join>> check_join(join_plan&& plan, first_rows& first,
                                                  std::uint64_t limit, std::uint64_t& visited,
                                                  worker_pool* pool = nullptr);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_CHECK_H
