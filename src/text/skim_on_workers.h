// text/skim_on_workers: the first read of a table read again measured a run of its row lines at a time on every worker of a pool, the measure that of one line at a time. Throws std::bad_alloc on the calling thread only; one run at a time.
#ifndef NATJOIN_TEXT_SKIM_ON_WORKERS_H
#define NATJOIN_TEXT_SKIM_ON_WORKERS_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/worker_pool.h"
#include "relation/row_store.h"
#include "text/line_stretches.h"
#include "text/reader.h"

namespace natjoin {

// The rows of the part `index` of a table's lines (see part_of_line) that
// a measure has seen so far, and whether it has seen a line of it.
struct part_tally {
  std::uint64_t index = 0;
  std::uint64_t rows = 0;
  std::uint64_t text = 0;  // as held, line feeds included
  bool has_lines = false;
};

// Adds to `t`'s parts the tally `more` of lines after those of `open`, the
// part being measured: where `more` is of a later part, `open` is done and
// weighed against the largest, and `more` is open from then on.
void tally_part(table_extent& t, part_tally& open, const part_tally& more);

// Weighs the part being measured, if it has lines, against the largest:
// the table's rows end with it.
void end_parts(table_extent& t, part_tally& open);

// A stretch of a run of lines, as the workers measure it.
struct skim_stretch : line_stretch {
  std::uint64_t rows = 0;         // the rows of the right width
  std::size_t longest_row = 0;    // as held, without its line feed
  std::size_t longest_line = 0;   // as read, its line end included
  std::vector<part_tally> parts;  // the parts its lines are in, in order
};

// Adds to `t` the measure of `lines`, which begin at `offset` in the input,
// up to the first empty line, as a measure one line at a time would: the
// rows of the right width for `shape`'s columns, the longest row and line,
// where the rows end, and the parts (the one being measured in `open`). The
// lines are cut at line ends into stretches, a few for each worker where
// `lines` is the `run_bytes` the run was asked for; `stretches` is room kept
// from one run to the next. Gives back no_memory where the table would hold
// more rows than a table can, or a worker ran out of memory.
// REQUIRES: each line of `lines` ends with a line feed, but for the last
// where the input ends after it; the text_slack bytes after `lines` can be
// read; run_bytes >= 1.
result<lines_taken> skim_rows_on_workers(worker_pool& pool, const row_store& shape,
                                         std::string_view lines, std::uint64_t offset,
                                           std::size_t run_bytes, table_extent& t,
                                           part_tally& open, std::vector<skim_stretch>& stretches);

}  // namespace natjoin

#endif  // NATJOIN_TEXT_SKIM_ON_WORKERS_H
