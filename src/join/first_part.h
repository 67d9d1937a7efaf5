// join/first_part: a part of the first table's rows made the first table of a planned join, with what the levels keyed on it need of its rows. Throws std::bad_alloc only where room is made; one thread at a time per plan.
#ifndef NATJOIN_JOIN_FIRST_PART_H
#define NATJOIN_JOIN_FIRST_PART_H

#include <cstddef>

#include "base/status.h"
#include "join/first_rows.h"
#include "join/plan.h"
#include "relation/relation.h"

namespace natjoin {

// Makes room for bind_first_part with parts of up to `rows` rows, so that
// it allocates nothing. Throws std::bad_alloc.
void make_first_part_room(join_plan& p, std::size_t rows);

// Makes `part`, the next rows of the first table, the first table of `p`:
// looks up the group of each of its rows in each level keyed on the first
// table (and in each part index whose part comes from it); where
// p.live_through is set, finds which of its rows can still reach the join
// of the tables up to it (p.first_live), and where a level's source rows
// look their one row up directly, looks it up. `part` must stay as it is
// while `p` is used with it. Allocates nothing once make_first_part_room
// has made room for it.
// REQUIRES: part has the first table's attributes.
void bind_first_part(join_plan& p, const relation& part);

// Binds every row of `first`, in one pass, as if the table were one part,
// for the counting of the fold: the groups of each of its rows in every
// level keyed on it. This takes four bytes a row for each such level,
// which release_whole_first gives back. read_failed if `first` cannot be
// read. Throws std::bad_alloc.
// REQUIRES: p.live_through == 0.
status bind_whole_first(join_plan& p, first_rows& first);

// Gives back what bind_whole_first took, keeping room for parts of up to
// `rows` rows. Throws std::bad_alloc.
void release_whole_first(join_plan& p, const first_rows& first);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_FIRST_PART_H
