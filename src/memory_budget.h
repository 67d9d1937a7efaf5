#ifndef NATJOIN_MEMORY_BUDGET_H
#define NATJOIN_MEMORY_BUDGET_H

#include <cstdint>

// How many more bytes this process can expect to allocate and touch without
// the system running out of memory: the free memory and swap the kernel
// reports, bounded by the memory limit of the process's control group.
// Returns UINT64_MAX where the system tells nothing.
std::uint64_t memory_budget();

// Throws std::bad_alloc if `bytes` more cannot be expected to fit in memory.
// Linux grants large allocations it cannot back and kills the process later,
// so a join checks the size of its result before it allocates it.
void reserve_memory(std::uint64_t bytes);

// Throws std::bad_alloc if a table of `rows` rows is more than a table can
// hold (2,147,483,647 rows), or if `row_bytes` for each of them would not fit
// in memory.
void reserve_rows(std::uint64_t rows, std::uint64_t row_bytes);

#endif  // NATJOIN_MEMORY_BUDGET_H
