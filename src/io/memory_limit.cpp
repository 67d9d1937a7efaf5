#include "io/memory_limit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace natjoin {

namespace {

constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

// The start of the file at `path`, up to 4 KiB; none where it cannot be
// read.
std::optional<std::string> read_small_file(file_system& files, const std::string& path) {
  const int fd = files.open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(4096, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = files.read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  files.close(fd);
  text.resize(got);
  return text;
}

// The limit a memory.max or memory.limit_in_bytes file holds: a number of
// bytes, or "max"; none for anything else.
std::uint64_t limit_in(const std::optional<std::string>& text) {
  if (!text) return no_limit;
  std::uint64_t bytes = 0;
  std::size_t digits = 0;
  for (char c : *text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (bytes > (no_limit - digit) / 10) return no_limit;
    bytes = bytes * 10 + digit;
    ++digits;
  }
  return digits > 0 ? bytes : no_limit;
}

// The least limit in `file` of the group at `group` (a path below `root`,
// from "/") and of each group above it.
std::uint64_t least_limit_up(file_system& files, const std::string& root, std::string group,
                             const char* file) {
  std::uint64_t least = no_limit;
  for (;;) {
    least = std::min(least, limit_in(read_small_file(files, root + group + "/" + file)));
    if (group.empty() || group == "/") break;
    group.erase(group.find_last_of('/'));
  }
  return least;
}

// Whether a comma-separated list of controllers names "memory".
bool names_memory(std::string_view controllers) {
  while (!controllers.empty()) {
    const std::size_t comma = std::min(controllers.find(','), controllers.size());
    if (controllers.substr(0, comma) == "memory") return true;
    controllers.remove_prefix(std::min(comma + 1, controllers.size()));
  }
  return false;
}

}  // namespace

std::uint64_t memory_limit(file_system& files) {
  std::uint64_t least = no_limit;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0)
    least = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  // Each line of /proc/self/cgroup is ID:CONTROLLERS:PATH; v2's has ID 0
  // and no controllers, v1's memory group names "memory" among them.
  const std::optional<std::string> groups = read_small_file(files, "/proc/self/cgroup");
  if (!groups) return least;
  std::string_view rest = *groups;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (line.substr(0, first) == "0" && controllers.empty()) {
      least = std::min(least, least_limit_up(files, "/sys/fs/cgroup", path, "memory.max"));
    } else if (names_memory(controllers)) {
      least = std::min(least, least_limit_up(files, "/sys/fs/cgroup/memory", path,
                                             "memory.limit_in_bytes"));
    }
  }
  return least;
}

}  // namespace natjoin
