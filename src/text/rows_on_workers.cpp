#include "text/rows_on_workers.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "base/limits.h"
#include "base/text_syntax.h"
#include "text/reader.h"

namespace natjoin {

namespace {

// A worker has a few stretches of a whole run, so that one slowed by
// others on its processor holds the rest up little.
constexpr std::size_t stretches_per_worker = 4;

// The end of the line that starts at `p`: its line feed, or `end`.
const char* line_end(const char* p, const char* end) {
  const void* feed = std::memchr(p, text_syntax::line_feed, end - p);
  return feed != nullptr ? static_cast<const char*>(feed) : end;
}

// The first line start at or after `at` in [begin, end).
const char* line_start_from(const char* begin, const char* at, const char* end) {
  if (at == begin || at >= end) return std::min(at, end);
  const char* feed = line_end(at - 1, end);
  return feed == end ? end : feed + 1;
}

// Cuts `lines` into `n` stretches at line ends.
void cut(std::string_view lines, std::size_t n, std::vector<row_stretch>& stretches) {
  const char* begin = lines.data();
  const char* end = begin + lines.size();
  stretches.assign(n, row_stretch());
  const char* from = begin;
  for (std::size_t s = 0; s < n; ++s) {
    const char* to = s + 1 == n ? end : line_start_from(begin, begin + lines.size() / n * (s + 1), end);
    stretches[s].begin = from;
    stretches[s].end = std::max(from, to);
    from = stretches[s].end;
  }
}

// Counts the lines, rows and held text of `s` up to its first empty line.
void measure(const row_store& shape, row_stretch& s) {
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
    const std::size_t held = shape.held_size(line);
    if (held != row_store::not_a_row) {
      ++s.rows;
      s.text += held + 1;
    }
    p = next;
  }
}

// Writes the rows of `s` into the places measured for them.
void place(relation& table, const row_stretch& s) {
  std::uint64_t r = s.first_row, at = s.text_at;
  const std::uint64_t limit = s.text_at + s.text;
  for (const char* p = s.begin; p < s.rows_end;) {
    const char* feed = line_end(p, s.rows_end);
    const std::size_t taken = table.place_row(line_without_end(p, feed), r, at, limit);
    if (taken > 0) {
      at += taken;
      ++r;
    }
    p = feed == s.rows_end ? s.rows_end : feed + 1;
  }
  assert(r == s.first_row + s.rows && at == limit);
}

// Calls task(s) for each of the first `n` stretches on the workers of
// `pool`; false where one threw (it allocates nothing, but were it to run
// out of memory all the same, that ends the run as no_memory, never by an
// exception on a thread).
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

}  // namespace

result<rows_taken> append_rows_on_workers(worker_pool& pool, relation& table, std::string_view lines,
                                          std::size_t run_bytes, std::vector<row_stretch>& stretches) {
  assert(!table.attrs().empty() && !table.rows().has_value_bounds() && run_bytes >= 1);
  // A run shorter than asked, the table's last, is cut in fewer stretches:
  // each about as long as those of a whole run.
  const std::size_t most = pool.size() * stretches_per_worker;
  const std::size_t n = std::clamp<std::size_t>(
      static_cast<std::size_t>(static_cast<double>(lines.size()) / run_bytes * most), 1, most);
  cut(lines, n, stretches);
  const row_store& shape = table.rows();
  if (!each_stretch(pool, n, [&](std::size_t s) { measure(shape, stretches[s]); }))
    return status::no_memory();

  // The stretches up to the one that ends the table, and where each one's
  // rows go.
  rows_taken taken;
  std::uint64_t rows = table.row_count(), text = table.rows().text().size();
  const std::uint64_t rows_before = rows, text_before = text;
  std::size_t used = 0;
  while (used < n && !taken.table_ended) {
    row_stretch& s = stretches[used++];
    s.first_row = rows;
    s.text_at = text;
    rows += s.rows;
    text += s.text;
    taken.lines += s.lines;
    taken.table_ended = s.ends_table;
  }
  taken.bytes = stretches[used - 1].end - lines.data();
  if (!within_row_limit(rows)) return status::no_memory();
  if (rows == rows_before) return taken;

  table.add_unplaced_rows(text - text_before, rows - rows_before);
  if (!each_stretch(pool, used, [&](std::size_t s) { place(table, stretches[s]); }))
    return status::no_memory();
  return taken;
}

}  // namespace natjoin
