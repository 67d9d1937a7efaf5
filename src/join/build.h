// join/build: the joined table of a planned join built in memory as a relation. Throws only std::bad_alloc; the plan is only read.
#ifndef NATJOIN_JOIN_BUILD_H
#define NATJOIN_JOIN_BUILD_H

#include <cstdint>

#include "join/first_part.h"
#include "join/plan.h"
#include "relation/relation.h"

namespace natjoin {

// The joined table of `p`, named join_name, with its rows in order, its
// first table's rows those of `f`; adds to `visited` the rows of the tables
// it takes one by one.
// REQUIRES: check_size(p, ...) found that it fits; `f` is bound to the
// whole first table.
relation build_relation(const join_plan& p, const first_part& f, std::uint64_t& visited);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_BUILD_H
