// base/machine: what of the machine the run may use: its processors and its memory. Throws nothing; safe from any thread.
#ifndef NATJOIN_BASE_MACHINE_H
#define NATJOIN_BASE_MACHINE_H

#include <cstddef>
#include <cstdint>

namespace natjoin {

// The processors in the process's CPU affinity, so that taskset and a
// container's CPU set are obeyed; 1 where they cannot be told.
std::size_t usable_processors();

// The most memory the process may map: the least of its address space
// limit (RLIMIT_AS) and the machine's physical memory; the largest
// number where neither can be told.
std::uint64_t usable_memory();

}  // namespace natjoin

#endif  // NATJOIN_BASE_MACHINE_H
