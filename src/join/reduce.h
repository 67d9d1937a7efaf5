// join/reduce: a planned join cut down to the rows that can reach its result, before any row is joined. Throws only std::bad_alloc; one thread at a time per plan.
#ifndef NATJOIN_JOIN_REDUCE_H
#define NATJOIN_JOIN_REDUCE_H

#include "join/plan.h"
#include "join/semi_join.h"

namespace natjoin {

// Drops from the groups of the levels' indexes (their part indexes too) and
// from the Cartesian levels' rows every row of the tables after the first
// that `live` has dropped, so that the joining never takes one. The groups of a
// source's dropped rows stay: the joining never reaches those rows.
// REQUIRES: `live` is over p's tables; no table of it is empty.
void keep_live_rows(join_plan& p, const live_rows& live);

// Readies `p` for joining: drops from `live` the rows that reach no joined
// row (see reduce_to_joined) and keeps the rest (keep_live_rows), or marks
// the join empty (p.empty); and where a level's groups are of one row each,
// has its source rows look up that row (for the first table's rows, as
// each part comes). The first table's rows are told apart as each part
// comes (p.live_through). Where each table's key comes from one earlier
// table, the joining then takes only rows that end in joined rows. Called
// once, after the counting, which needs the whole tables and may have
// dropped rows from `live` already.
// REQUIRES: `live` is over p's tables.
void reduce_plan(join_plan& p, live_rows& live);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_REDUCE_H
