#include "text/rows_on_workers.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "base/limits.h"
#include "base/text_syntax.h"
#include "text/line_stretches.h"
#include "text/reader.h"

namespace natjoin {

namespace {

// Counts the lines, rows and held text of `s` up to its first empty line.
void measure(const row_store& shape, row_stretch& s) {
  walk_row_lines(s, [&](const char*, const char*, std::string_view line) {
    const std::size_t held = shape.held_size(line);
    if (held != row_store::not_a_row) {
      ++s.rows;
      s.text += held + 1;
    }
  });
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

}  // namespace

result<lines_taken> append_rows_on_workers(worker_pool& pool, relation& table, std::string_view lines,
                                          std::size_t run_bytes, std::vector<row_stretch>& stretches) {
  assert(!table.attrs().empty() && !table.rows().has_value_bounds() && run_bytes >= 1);
  const std::size_t n = stretches_for(pool, lines.size(), run_bytes);
  cut_into_stretches(lines, n, stretches);
  const row_store& shape = table.rows();
  if (!each_stretch(pool, n, [&](std::size_t s) { measure(shape, stretches[s]); }))
    return status::no_memory();

  // The stretches up to the one that ends the table, and where each one's
  // rows go.
  std::uint64_t rows = table.row_count(), text = table.rows().text().size();
  const std::uint64_t rows_before = rows, text_before = text;
  std::size_t used = 0;
  const lines_taken taken = take_stretches(lines, stretches, n, used, [&](row_stretch& s) {
    s.first_row = rows;
    s.text_at = text;
    rows += s.rows;
    text += s.text;
  });
  if (!within_row_limit(rows)) return status::no_memory();
  if (rows == rows_before) return taken;

  table.add_unplaced_rows(text - text_before, rows - rows_before);
  if (!each_stretch(pool, used, [&](std::size_t s) { place(table, stretches[s]); }))
    return status::no_memory();
  return taken;
}

}  // namespace natjoin
