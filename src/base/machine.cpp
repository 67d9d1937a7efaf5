/*
 * Asks the kernel what this process may use, falling back where a query fails.
 */
#include "base/machine.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace natjoin {

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This also fails where the kernel's CPU mask is wider than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::uint64_t usable_memory() {
  std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    most = std::min<std::uint64_t>(most, limit.rlim_cur);
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for a value it cannot tell, which the unsigned casts would turn into a huge
  // number.
  if (pages > 0 && page > 0)
    most = std::min(most, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page));
  return most;
}

}  // namespace natjoin
