// join/write: the rows of a planned join written as text, a batch at a time. Throws only std::bad_alloc; uses the plan's scratch room, so one thread at a time per plan.
#ifndef NATJOIN_JOIN_WRITE_H
#define NATJOIN_JOIN_WRITE_H

#include "join/plan.h"
#include "text/writer.h"

// Writes the rows of the join planned in `p` to `out`, one line each, in
// order; false once `out` has failed.
bool write_rows(const join_plan& p, block_writer& out);

#endif  // NATJOIN_JOIN_WRITE_H
