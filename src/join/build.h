// join/build: the joined table of a planned join built in memory as a relation. Throws only std::bad_alloc; uses the plan's scratch room, so one thread at a time per plan.
#ifndef NATJOIN_JOIN_BUILD_H
#define NATJOIN_JOIN_BUILD_H

#include "join/plan.h"
#include "relation/relation.h"

namespace natjoin {

// The joined table of `p`, named join_name, with its rows in order.
// REQUIRES: check_size(p, ...) found that it fits.
relation build_relation(const join_plan& p);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_BUILD_H
