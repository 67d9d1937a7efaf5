// pipeline: a whole run from a byte_source to an output_sink, in two steps: load (read, check, plan) and write. Throws only std::bad_alloc, before the output is touched; one thread at a time.
#ifndef NATJOIN_PIPELINE_PIPELINE_H
#define NATJOIN_PIPELINE_PIPELINE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/status.h"
#include "base/pool_on_demand.h"
#include "base/worker_pool.h"
#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "io/reread_guard.h"
#include "join/first_rows.h"
#include "join/join_chain.h"
#include "join/part_workers.h"
#include "relation/relation.h"
#include "text/reader.h"
#include "text/writer.h"

namespace natjoin {

// A run's input read and checked, and every join of it planned and sized:
// all that can fail before the output is touched has been done, but for a
// later read of the first table finding the input changed.
struct loaded_run {
  std::string title;
  // Every table. Where the input can be read again, the first table holds
  // only its name and attributes, its rows coming from `first`, read again
  // for each pass; it is held otherwise.
  std::vector<relation> tables;
  std::unique_ptr<reread_guard> guard;  // where the input is read again
  table_extent first_extent;
  std::unique_ptr<first_rows> first;    // where there is a table
  // The join of the tables, where there are two or more, planned and then
  // checked; it points into `tables` and `first`, which therefore stay as
  // they are.
  std::unique_ptr<join_chain> planned;
  std::unique_ptr<checked_chain> chain;
  // Where the first table is read again on several workers: the room they
  // make its parts in. And the threads of the workers, which the reading
  // of a large table held makes too.
  std::unique_ptr<part_workers> parts;
  std::unique_ptr<worker_pool> workers;
};

// The first step of a run. Reads the title and every table of `in` into
// `run`, decides every join of them, with its row limit, and makes the room
// writing the join needs. Where `in` can be read again (see
// byte_source::rereadable), the first table is not held: this first read
// only checks it and finds where it is, and every later pass reads it
// again. Gives back bad_header, read_failed (a read failed, or the input
// changed between reads), or no_memory for a table or a join over the row
// limit, if one of them fails. `row_limit` is the most rows a join of the
// fold may have, max_rows unless a caller asks for less (a table is held to
// max_rows whatever it is).
// Throws std::bad_alloc where memory runs out.
// The join's rows are written on up to `threads` threads where that can be
// (the first table read again), their workers started here; the bytes are
// the same for any number, and for any size of the parts the first table
// is read again in: `part_bytes`, which tests make small, or, where it is
// any_part_size, one that gives every worker many parts. The tables held
// are made into rows on the same threads, a run of `run_bytes` of their
// lines at a time (see table_reader), which tests make small too.
// REQUIRES: row_limit <= max_rows; threads >= 1.
inline constexpr std::size_t any_part_size = 0;
status load_run(byte_source& in, loaded_run& run, std::uint64_t row_limit = max_rows,
                std::size_t threads = 1, std::size_t part_bytes = any_part_size,
                std::size_t run_bytes = any_run_size);

// The second step. Writes to `out` the title, every table, and the
// left-to-right natural join of them all (a single table is its own
// result), and hands the rest held to its sink. Gives back the sink's
// failure, or read_failed where the first table's rows cannot be read
// again as they were, if any; the first failure ends the writing. The rule
// of the write step: everything it needs is in hand before it begins
// (load_run made the join's room, the caller made `out`), so it allocates
// nothing and cannot run out of memory once the output has been touched; a
// joined row of any width goes through the writer's block in pieces.
// Throws nothing.
status write_run(loaded_run& run, block_writer& out);

// A whole run from `in` to `out`, the one way the program and its tests
// run: load_run; then, with the writer's block made, out.begin() and
// write_run; then out.commit(), or out.abandon() where any step failed.
// Gives back the first failure. Throws std::bad_alloc (see load_run). The
// join is written on up to `threads` threads (see load_run).
status run_join(byte_source& in, output_sink& out, std::size_t threads = 1);

}  // namespace natjoin

#endif  // NATJOIN_PIPELINE_PIPELINE_H
