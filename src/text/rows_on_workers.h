// text/rows_on_workers: a run of a table's row lines made into its rows on every worker of a pool, the rows those the lines give one by one. Throws std::bad_alloc on the calling thread only; one run at a time.
#ifndef NATJOIN_TEXT_ROWS_ON_WORKERS_H
#define NATJOIN_TEXT_ROWS_ON_WORKERS_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/worker_pool.h"
#include "relation/relation.h"
#include "text/line_stretches.h"

namespace natjoin {

// A stretch of a run of row lines, as the workers measure and place it.
struct row_stretch : line_stretch {
  std::uint64_t rows = 0;       // the rows of the right width
  std::uint64_t text = 0;       // the bytes they take as held, line feeds included
  std::uint64_t first_row = 0;  // where its rows go in the table
  std::uint64_t text_at = 0;    // and their text
};

// Appends to `table` the rows of `lines`, up to the first empty line (a
// line that is empty without its line end), as append_line would one line
// at a time: the same rows, bytes and order, a line of the wrong width
// dropped. The lines are cut at line ends into stretches, a few for each
// worker where `lines` is the `run_bytes` the run was asked for, fewer
// where it is shorter; the workers of `pool` measure them, and, once the
// table has room for them all, write each into its own place, so that
// each worker is the first to touch the memory of the rows it writes.
// `stretches` is room kept from one run to the next. Gives back no_memory
// where the table would hold more rows than a table can, or a worker ran
// out of memory.
// REQUIRES: each line of `lines` ends with a line feed, but for the last
// where the input ends after it; the text_slack bytes after `lines` can be
// read; the table has an attribute and keeps no value bounds;
// run_bytes >= 1.
result<lines_taken> append_rows_on_workers(worker_pool& pool, relation& table, std::string_view lines,
                                          std::size_t run_bytes, std::vector<row_stretch>& stretches);

}  // namespace natjoin

#endif  // NATJOIN_TEXT_ROWS_ON_WORKERS_H
