// join/size: whether every join of a planned fold fits: its rows counted where a bound does not settle it, against the row limit and a memory budget passed in. Throws only std::bad_alloc; uses the plan's scratch room, so one thread at a time per plan.
#ifndef NATJOIN_JOIN_SIZE_H
#define NATJOIN_JOIN_SIZE_H

#include <cstdint>

#include "base/status.h"

struct join_plan;

// Whether the last join of a fold is held in memory or only written.
enum class last_join { built, written };

// Gives how many more bytes the process may allocate (memory_budget, or a
// fixed figure in tests). Called at most once per check, and only where a
// join is too large to be settled without it.
using budget_source = std::uint64_t (*)();

// Whether every join of the fold planned in `p` fits: holds no more rows than
// a table can, and would fit in the budget if built. The joins before the last
// count as built, as they would be in a fold done one join at a time; `last`
// says how the last one is done. Gives back no_memory if one does not fit.
status check_size(const join_plan& p, last_join last, budget_source read_budget);

#endif  // NATJOIN_JOIN_SIZE_H
