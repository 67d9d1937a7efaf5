// text/line_stretches: a run of whole lines cut at line ends into stretches that the workers of a pool take apart. Throws only std::bad_alloc, on the calling thread; one run at a time.
#ifndef NATJOIN_TEXT_LINE_STRETCHES_H
#define NATJOIN_TEXT_LINE_STRETCHES_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/text_syntax.h"
#include "base/worker_pool.h"

namespace natjoin {

// A line of the input without its line end: the line feed, and a carriage
// return before it, so that CR LF input reads like LF input. `end` is where
// the line feed is, or where the input ends.
inline std::string_view line_without_end(const char* begin, const char* end) {
  if (end > begin && end[-1] == text_syntax::carriage_return) --end;
  return std::string_view(begin, end - begin);
}

// The end of the line that starts at `p`: its line feed, or `end`.
inline const char* line_end(const char* p, const char* end) {
  const void* feed = std::memchr(p, text_syntax::line_feed, end - p);
  return feed != nullptr ? static_cast<const char*>(feed) : end;
}

// A stretch of a run of lines, as the workers walk it: where it begins
// and ends, and what the walk found of its lines.
struct line_stretch {
  const char* begin = nullptr;
  const char* end = nullptr;       // after its last line, or its empty line
  const char* rows_end = nullptr;  // where its row lines end: at the empty line, or `end`
  std::uint64_t lines = 0;         // the lines in it, the empty one too
  bool ends_table = false;         // it holds the empty line that ends the table
};

// What a run of lines gave a table.
struct lines_taken {
  std::size_t bytes = 0;     // the bytes used: to the empty line's end, or all
  std::uint64_t lines = 0;   // the lines among them, the empty one too
  bool table_ended = false;  // an empty line ended the table
};

// Calls row(p, next, line) for each line of `s` before its first empty
// line (a line that is empty without its line end), `p` where it begins,
// `next` where the line after it does, `line` it without its line end;
// counts the lines, and ends `s` just after the empty line, if there is one.
template <typename Row>
void walk_row_lines(line_stretch& s, Row&& row) {
  s.rows_end = s.end;
  for (const char* p = s.begin; p < s.end;) {
    const char* feed = line_end(p, s.end);
    const char* next = feed == s.end ? s.end : feed + 1;
    const std::string_view line = line_without_end(p, feed);
    ++s.lines;
    if (line.empty()) {
      s.ends_table = true;
      s.rows_end = p;
      s.end = next;
      return;
    }
    row(p, next, line);
    p = next;
  }
}

// Calls take(s) for each of the first `n` of `stretches`, cut from `lines`
// and walked, in order, up to the one that ends the table; gives back what
// they took and how many there are in `used`.
// REQUIRES: n >= 1.
template <typename Stretch, typename Take>
lines_taken take_stretches(std::string_view lines, std::vector<Stretch>& stretches, std::size_t n,
                           std::size_t& used, Take&& take) {
  lines_taken taken;
  used = 0;
  while (used < n && !taken.table_ended) {
    Stretch& s = stretches[used++];
    take(s);
    taken.lines += s.lines;
    taken.table_ended = s.ends_table;
  }
  taken.bytes = stretches[used - 1].end - lines.data();
  return taken;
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
