// The two ways a run reads its first table, for tests that hold one against
// the other: held (a source read once, as a pipe) and read again for each
// pass (a file that can be read by offset).
#ifndef NATJOIN_TESTS_RUN_PATHS_H
#define NATJOIN_TESTS_RUN_PATHS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "io/string_io.h"
#include "pipeline/pipeline.h"

namespace natjoin {

// How a run ended, and what it wrote.
struct run_outcome {
  status result;
  std::string output;
};

// load_run and write_run on `in`, with `limit` as the row limit of the joins,
// the join written on up to `threads` threads, the first table read again in
// parts cut at `part_bytes`, the tables held read in runs of `run_bytes`.
inline run_outcome load_and_write(byte_source& in, std::uint64_t limit, bool expect_streamed,
                                  std::size_t threads = 1,
                                  std::size_t part_bytes = reread_part_text,
                                  std::size_t run_bytes = any_run_size) {
  loaded_run run;
  status result = load_run(in, run, limit, threads, part_bytes, run_bytes);
  if (result.ok() && !run.tables.empty()) {
    EXPECT_EQ(run.first->held(), !expect_streamed);
  }
  string_sink out;
  if (result.ok()) {
    block_writer writer(out);
    result = write_run(run, writer);
  }
  return {result, out.text()};
}

// The run of `input` with the first table held.
inline run_outcome held_run(const std::string& input, std::uint64_t limit = max_rows) {
  string_source in(input);
  return load_and_write(in, limit, false);
}

// The run of `input` with the first table read again for each pass, the
// first read taking at most `step` bytes at a time (the stretches of the
// file the later reads check); `hook`, if set, is called before each read
// by offset (see string_file).
inline run_outcome streamed_run(const std::string& input, std::size_t step,
                                std::uint64_t limit = max_rows,
                                std::function<void(string_file&, std::uint64_t)> hook = {}) {
  string_file in(input, step);
  in.before_read_at = std::move(hook);
  return load_and_write(in, limit, true);
}

// The run of `input` read again as streamed_run reads it, the join written
// on up to `threads` threads, the first table read again in parts cut at
// `part_bytes`, the later tables in runs of `run_bytes` of their lines.
inline run_outcome threaded_run(const std::string& input, std::size_t threads,
                                std::size_t part_bytes, std::uint64_t limit = max_rows,
                                std::function<void(string_file&, std::uint64_t)> hook = {},
                                std::size_t run_bytes = any_run_size) {
  string_file in(input, std::size_t(-1));
  in.before_read_at = std::move(hook);
  return load_and_write(in, limit, true, threads, part_bytes, run_bytes);
}

// The run of `input` held as held_run holds it (a source read once, as a
// pipe), on up to `threads` threads, every table read in runs of
// `run_bytes` of its lines.
inline run_outcome threaded_held_run(const std::string& input, std::size_t threads,
                                     std::size_t run_bytes, std::uint64_t limit = max_rows) {
  string_source in(input);
  return load_and_write(in, limit, false, threads, reread_part_text, run_bytes);
}

}  // namespace natjoin

#endif  // NATJOIN_TESTS_RUN_PATHS_H
