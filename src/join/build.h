// join/build: the joined table of a prepared join built in memory as a relation. Throws only std::bad_alloc; the join is only read.
#ifndef NATJOIN_JOIN_BUILD_H
#define NATJOIN_JOIN_BUILD_H

#include <cstdint>

#include "join/first_part.h"
#include "join/prepared_join.h"
#include "relation/relation.h"

namespace natjoin {

// The joined table of `p`, named join_name, with its rows in order, its
// first table's rows those of `f`; adds to `visited` the rows of the tables
// it takes one by one.
// REQUIRES: p.final(); `f` is bound to the whole first table.
relation build_relation(const prepared_join& p, const first_part& f, std::uint64_t& visited);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_BUILD_H
