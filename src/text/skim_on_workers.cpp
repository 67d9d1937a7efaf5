/*
 * Measures a run of a table's row lines in two steps: workers fill one stretch each with counts,
 * longest lengths and per-part tallies, then the tallies are added to the table's extent in input
 * order. A part may span stretches or whole runs, so its tally stays in `open` between calls.
 * After the last run, end_parts must still weigh that final part.
 */
#include "text/skim_on_workers.h"

#include <algorithm>
#include <cassert>

#include "base/limits.h"
#include "text/line_stretches.h"

namespace natjoin {

void tally_part(table_extent& t, part_tally& open, const part_tally& more) {
  // A changed index closes the open part: with part 2 open at 3 rows, 4 more of part 2 make 7,
  // while a tally of part 3 first weighs the 3.
  if (open.has_lines && more.index != open.index) end_parts(t, open);
  if (!open.has_lines) {
    open = more;
    return;
  }
  open.rows += more.rows;
  open.text += more.text;
}

void end_parts(table_extent& t, part_tally& open) {
  if (!open.has_lines) return;
  ++t.parts;
  t.most_part_rows = std::max<std::size_t>(t.most_part_rows, open.rows);
  t.most_part_text = std::max<std::size_t>(t.most_part_text, open.text);
  open = part_tally();
}

namespace {

// Measures the lines of `s`, which begins at `offset` in the input, up to
// its first empty line, for a table whose rows begin at `rows_begin` and
// are read again in parts of `part_bytes`.
void measure(const row_store& shape, std::uint64_t offset, std::uint64_t rows_begin,
             std::size_t part_bytes, skim_stretch& s) {
  walk_row_lines(s, [&](const char* p, const char* next, std::string_view line) {
    s.longest_line = std::max<std::size_t>(s.longest_line, next - p);
    // The index comes from the line's place in the whole input, so it does not depend on where the
    // stretches were cut.
    const std::uint64_t index = part_of_line(offset + (p - s.begin), rows_begin, part_bytes);
    // Done before the width check, so a part whose lines are all of the wrong width still counts
    // as a part.
    if (s.parts.empty() || s.parts.back().index != index) {
      part_tally part;
      part.index = index;
      part.has_lines = true;
      s.parts.push_back(part);
    }
    const std::size_t held = shape.held_size(line);
    if (held != row_store::not_a_row) {
      ++s.rows;
      s.longest_row = std::max(s.longest_row, held);
      ++s.parts.back().rows;
      s.parts.back().text += held + 1;
    }
  });
}

}  // namespace

result<lines_taken> skim_rows_on_workers(worker_pool& pool, const row_store& shape,
                                         std::string_view lines, std::uint64_t offset,
                                           std::size_t run_bytes, table_extent& t,
                                           part_tally& open, std::vector<skim_stretch>& stretches) {
  assert(run_bytes >= 1);
  const std::size_t n = stretches_for(pool, lines.size(), run_bytes);
  cut_into_stretches(lines, n, stretches);
  // Workers only read `t` and write their own stretch, so a failure here leaves `t` and `open`
  // unchanged.
  if (!each_stretch(pool, n, [&](std::size_t k) {
        skim_stretch& s = stretches[k];
        measure(shape, offset + (s.begin - lines.data()), t.rows_begin, t.part_bytes, s);
      }))
    return status::no_memory();

  // The stretches up to the one that ends the table, in order.
  std::size_t used = 0;
  const lines_taken taken = take_stretches(lines, stretches, n, used, [&](const skim_stretch& s) {
    t.rows += s.rows;
    t.longest_row = std::max(t.longest_row, s.longest_row);
    t.longest_line = std::max(t.longest_line, s.longest_line);
    for (const part_tally& part : s.parts) tally_part(t, open, part);
  });
  t.rows_end = offset + (stretches[used - 1].rows_end - lines.data());
  // Checked after adding, so on this failure `t` already includes the run.
  if (!within_row_limit(t.rows)) return status::no_memory();
  return taken;
}

}  // namespace natjoin
