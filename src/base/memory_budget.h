// memory_budget: how much more memory the system lets this process take. Throws only std::bad_alloc; safe from any thread.
#ifndef NATJOIN_BASE_MEMORY_BUDGET_H
#define NATJOIN_BASE_MEMORY_BUDGET_H

#include <cstdint>

// How many more bytes this process can expect to allocate and touch without
// the system running out of memory: the free memory and swap the kernel
// reports, bounded by the memory limit of the process's control group.
// Returns UINT64_MAX where the system tells nothing.
std::uint64_t memory_budget();

#endif  // NATJOIN_BASE_MEMORY_BUDGET_H
