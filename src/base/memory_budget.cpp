#include "base/memory_budget.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace {

constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();

// The first number in the file at `path`, or `unknown`.
std::uint64_t read_number(const char* path) {
  std::ifstream in(path);
  std::uint64_t value = 0;
  if (in >> value) return value;
  return unknown;
}

// What a control group lets this process allocate beyond its current usage.
std::uint64_t cgroup_room(const char* limit_path, const char* usage_path) {
  std::uint64_t limit = read_number(limit_path);
  std::uint64_t usage = read_number(usage_path);
  if (limit == unknown || usage == unknown) return unknown;
  return limit > usage ? limit - usage : 0;
}

// MemAvailable plus SwapFree from /proc/meminfo, in bytes.
std::uint64_t system_room() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::uint64_t total = 0;
  int found = 0;
  while (in >> key >> kib) {
    if (key == "MemAvailable:" || key == "SwapFree:") {
      total += kib * 1024;
      ++found;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return found == 2 ? total : unknown;
}

}  // namespace

std::uint64_t memory_budget() {
  return std::min({system_room(),
                   cgroup_room("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"),
                   cgroup_room("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                               "/sys/fs/cgroup/memory/memory.usage_in_bytes")});
}
