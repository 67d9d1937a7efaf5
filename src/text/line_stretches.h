// text/line_stretches: a run of whole lines cut at line ends into stretches that the workers of a pool take apart. Throws only std::bad_alloc, on the calling thread; one run at a time.
#ifndef NATJOIN_TEXT_LINE_STRETCHES_H
#define NATJOIN_TEXT_LINE_STRETCHES_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/text_syntax.h"
#include "base/worker_pool.h"

namespace natjoin {

// The end of the line that starts at `p`: its line feed, or `end`.
inline const char* line_end(const char* p, const char* end) {
  const void* feed = std::memchr(p, text_syntax::line_feed, end - p);
  return feed != nullptr ? static_cast<const char*>(feed) : end;
}

// How many stretches a run of `bytes` bytes of lines is cut into on `pool`,
// a whole run being `run_bytes`: a few for each worker, so that one slowed
// by others on its processor holds the rest up little, and, for a run
// shorter than asked (a table's last), fewer, each about as long.
// REQUIRES: run_bytes >= 1.
inline std::size_t stretches_for(const worker_pool& pool, std::size_t bytes, std::size_t run_bytes) {
  constexpr std::size_t stretches_per_worker = 4;
  const std::size_t most = pool.size() * stretches_per_worker;
  return std::clamp<std::size_t>(
      static_cast<std::size_t>(static_cast<double>(bytes) / static_cast<double>(run_bytes) *
                               static_cast<double>(most)),
      1, most);
}

// Cuts `lines` at line ends into `n` stretches, each a Stretch whose
// `begin` and `end` are set, the others as a Stretch is made: some may be
// empty where lines are long.
// REQUIRES: n >= 1.
template <typename Stretch>
void cut_into_stretches(std::string_view lines, std::size_t n, std::vector<Stretch>& stretches) {
  const char* begin = lines.data();
  const char* end = begin + lines.size();
  // The first line start at or after `at`.
  const auto line_start_from = [&](const char* at) {
    if (at == begin || at >= end) return std::min(at, end);
    const char* feed = line_end(at - 1, end);
    return feed == end ? end : feed + 1;
  };
  stretches.assign(n, Stretch());
  const char* from = begin;
  for (std::size_t s = 0; s < n; ++s) {
    const char* to = s + 1 == n ? end : line_start_from(begin + lines.size() / n * (s + 1));
    stretches[s].begin = from;
    stretches[s].end = std::max(from, to);
    from = stretches[s].end;
  }
}

// Calls task(s) for each s below `n` on the workers of `pool`; false where
// one threw (were a task to run out of memory, that ends the run as
// no_memory, never by an exception on a thread).
template <typename Task>
bool each_stretch(worker_pool& pool, std::size_t n, Task&& task) {
  std::atomic<bool> failed{false};
  worker_pool::for_each(&pool, n, [&](std::size_t s) {
    try {
      task(s);
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
  });
  return !failed.load();
}

}  // namespace natjoin

#endif  // NATJOIN_TEXT_LINE_STRETCHES_H
