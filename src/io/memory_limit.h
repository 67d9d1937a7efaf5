// io/memory_limit: the memory a run may use, as the system would let it have before ending it: its control group's limit and the machine's memory. Throws only std::bad_alloc; one thread at a time.
#ifndef NATJOIN_IO_MEMORY_LIMIT_H
#define NATJOIN_IO_MEMORY_LIMIT_H

#include <cstdint>

#include "io/file_system.h"

namespace natjoin {

// The least of the memory limits of the process's control group and of
// every group above it (cgroup v2's memory.max, v1's
// memory.limit_in_bytes), as read through `files` from /proc/self/cgroup
// and /sys/fs/cgroup, and the machine's physical memory: past it the
// kernel ends the process (in a container with a memory limit, the OOM
// killer, with no message) rather than refuse it memory. The largest
// number where none can be told. (An address space limit, RLIMIT_AS, is
// not among them: there the system refuses memory, which the run reports
// as it is.)
std::uint64_t memory_limit(file_system& files);

}  // namespace natjoin

#endif  // NATJOIN_IO_MEMORY_LIMIT_H
