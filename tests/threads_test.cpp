// Joins read and written on several threads: the same bytes and the same
// end as on one, whatever the number of threads, the size of the first
// table's parts and of the runs the tables held are read in; and a failure
// in the middle ends every thread's writing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "failing_file_system.h"
#include "failing_io.h"
#include "io/string_io.h"
#include "join/first_rows.h"
#include "join/join_chain.h"
#include "join/part_workers.h"
#include "pipeline/pipeline.h"
#include "program/program.h"
#include "tabla.h"
#include "run_paths.h"
#include "test_files.h"

namespace natjoin {

namespace {

// A random input of 2 to 5 tables over the attributes a to e, each table
// taking some of them (none: a Cartesian product), with few values so
// that keys repeat, rows of the wrong width now and then (dropped, so
// that some parts of the first table have no row), and, where `heavy`, a
// first table whose rows mostly share one key.
std::string random_input(std::mt19937& rng, bool heavy) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* names[] = {"a", "b", "c", "d", "e"};
  std::string text = "Random\n";
  const int tables = 2 + pick(4);
  for (int t = 0; t < tables; ++t) {
    std::vector<int> attrs;
    for (int a = 0; a < 5; ++a)
      if (pick(3) == 0) attrs.push_back(a);
    text += 't';
    text += std::to_string(t);
    text += '(';
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      if (i > 0) text += ", ";
      text += names[attrs[i]];
      text += " int";
    }
    text += ")\n";
    const int rows = t == 0 ? 20 + pick(200) : pick(12);
    const int spread = 1 + pick(4);
    for (int r = 0; r < rows; ++r) {
      const bool wrong_width = pick(9) == 0;
      for (std::size_t i = 0; i < attrs.size() + (wrong_width ? 1 : 0); ++i) {
        const int v = heavy && t == 0 && pick(5) > 0 ? 0 : pick(spread);
        if (i > 0) text += ',';
        text += std::to_string(v);
      }
      text += '\n';
    }
    text += "\n";
  }
  return text;
}

TEST(JoinOnThreads, EveryCountOfThreadsGivesTheBytesOfOne) {
  // The first table read again in parts of a line or a few, each joined on
  // whichever thread takes it, the parts finishing in any order: the output
  // and its end are those of one thread, under small row limits too.
  std::mt19937 rng(4040);
  for (int round = 0; round < 400; ++round) {
    const std::string input = random_input(rng, round % 3 == 0);
    for (std::uint64_t limit : {max_rows, std::uint64_t(50)}) {
      const run_outcome want = held_run(input, limit);
      for (std::size_t threads : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(8)}) {
        // The later tables are read in runs of a line or a few, a run's
        // end most often in the middle of a line.
        for (std::size_t part_bytes : {std::size_t(1), std::size_t(9), std::size_t(100)}) {
          const std::size_t run_bytes = 16 * part_bytes;
          const run_outcome got = threaded_run(input, threads, part_bytes, limit, {}, run_bytes);
          ASSERT_EQ(got.result, want.result)
              << "round " << round << ", " << threads << " threads, parts of " << part_bytes;
          ASSERT_EQ(got.output, want.output)
              << "round " << round << ", " << threads << " threads, parts of " << part_bytes;
          // Every table of an input read once, in runs of a few lines.
          if (threads == 1 || part_bytes == 1) continue;
          const run_outcome held = threaded_held_run(input, threads, run_bytes, limit);
          ASSERT_EQ(held.result, want.result)
              << "round " << round << ", " << threads << " threads, held, runs of " << run_bytes;
          ASSERT_EQ(held.output, want.output)
              << "round " << round << ", " << threads << " threads, held, runs of " << run_bytes;
        }
      }
    }
  }
}

// The run of `input` read again on up to `threads` threads, the first
// table in parts cut at `part_bytes`, written at the offsets of a sink of
// room for `room` bytes that fails from `fail_from` on, the writer spread
// over the run's workers as the program's is.
run_outcome offset_run(const std::string& input, std::size_t threads, std::size_t part_bytes,
                       std::size_t room, std::uint64_t fail_from = UINT64_MAX) {
  string_file in(input);
  loaded_run run;
  status result = load_run(in, run, max_rows, threads, part_bytes);
  offset_string_sink out(room, fail_from);
  if (result.ok()) {
    block_writer writer(out);
    writer.spread_over(run.workers.get());
    result = write_run(run, writer);
  }
  return {result, out.text()};
}

// A later table of more than least_spread bytes, whose echo is spread
// over the workers, and a first table of many parts, each row meeting
// hundreds of the later table's (a part cut into pieces), with stretches
// of rows of the wrong width (parts with no row).
std::string spread_input() {
  std::string input = "Spread\nf(k int, x int)\n";
  for (int r = 0; r < 1500; ++r) {
    input += std::to_string(r * 7 % 1000) + "," + std::to_string(r) + "\n";
    if (r % 500 == 250)
      for (int w = 0; w < 800; ++w) input += "1,2,3\n";
  }
  input += "\ns(k int, y char(30))\n";
  for (int r = 0; r < 400000; ++r) input += std::to_string(r % 1000) + ",later-row-padded-" + std::to_string(r) + "\n";
  return input;
}

TEST(JoinOnThreads, WrittenAtOffsetsEveryCountOfThreadsGivesTheBytesOfOne) {
  std::mt19937 rng(5050);
  std::vector<std::string> inputs = {spread_input()};
  ASSERT_GT(inputs[0].size() - inputs[0].find("s(k"), block_writer::least_spread);
  for (int round = 0; round < 40; ++round) inputs.push_back(random_input(rng, round % 3 == 0));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const run_outcome want = held_run(inputs[i]);
    for (std::size_t threads : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(8)}) {
      for (std::size_t part_bytes : {std::size_t(9), std::size_t(4096)}) {
        const run_outcome got = offset_run(inputs[i], threads, part_bytes, want.output.size());
        ASSERT_EQ(got.result, want.result)
            << "input " << i << ", " << threads << " threads, parts of " << part_bytes;
        ASSERT_TRUE(got.output == want.output)
            << "input " << i << ", " << threads << " threads, parts of " << part_bytes;
      }
    }
  }
}

TEST(JoinOnThreads, AFailedWriteAtOffsetsEndsTheRunWithTheBytesBeforeIt) {
  // The output fails in the later table's echo, spread over the workers,
  // and in the middle of the result, written by the parts: the run fails,
  // and every byte before the failing one is the output's.
  const std::string input = spread_input();
  const run_outcome whole = held_run(input);
  ASSERT_TRUE(whole.result.ok());
  const std::size_t echo = whole.output.find("s(k");
  const std::size_t result = whole.output.find("result(");
  ASSERT_LT(echo + block_writer::least_spread, result);
  for (const std::size_t fail_from : {echo + (5 << 20), (result + whole.output.size()) / 2}) {
    for (std::size_t threads : {std::size_t(1), std::size_t(3), std::size_t(8)}) {
      const run_outcome got = offset_run(input, threads, 4096, whole.output.size(), fail_from);
      EXPECT_EQ(got.result, status::write_failed()) << threads << " threads, " << fail_from;
      EXPECT_GE(got.output.size(), fail_from) << threads << " threads, " << fail_from;
      EXPECT_TRUE(got.output.compare(0, fail_from, whole.output, 0, fail_from) == 0)
          << threads << " threads, " << fail_from;
    }
  }
}

TEST(JoinOnThreads, ARunOnFilesGivesTheBytesOfOneThreadAtOffsetsOrNot) {
  // The whole program on files: a later table's echo spread, a first table
  // of many parts, over no output and over an old one. On eight workers
  // the output is written at offsets, through windows of the file mapped
  // in memory; on two by the kernel's writes; the bytes are the same.
  scratch_dir dir("natjoin_threads_files");
  ASSERT_TRUE(dir.ok());
  const std::string in = dir / "in", out = dir / "out";
  write_file(in, spread_input());
  const char* argv[] = {"natjoin", in.c_str(), out.c_str(), nullptr};
  // A file system that gives no disk space ahead has its files written by
  // the kernel's writes alone.
  const std::string probe = dir / "probe";
  const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const bool reserves = ::fallocate(fd, 0, 0, 4096) == 0;
  ::close(fd);
  std::string want;
  for (std::size_t threads : {std::size_t(1), std::size_t(2), std::size_t(8)}) {
    for (bool over_old : {false, true}) {
      if (!over_old) std::remove(out.c_str());
      failing_file_system files;
      std::ostringstream console;
      ASSERT_EQ(program_main(3, argv, console, files, threads), 0) << threads << console.str();
      EXPECT_EQ(console.str(), "");
      if (want.empty()) want = read_file(out);
      EXPECT_TRUE(read_file(out) == want) << threads << " threads, over an old output " << over_old;
      EXPECT_EQ(files.made(call::map) > 0, reserves && threads >= 8) << threads;
    }
  }
  ASSERT_GT(want.size(), std::size_t(8) << 20);
}

TEST(JoinOnThreads, APartWhoseOutputOutgrowsItsRoomWaitsItsTurn) {
  // One row of the first table meets 300,000 rows of the second: its part's
  // output, megabytes, is more than a part holds while the parts before it
  // are written, and goes out in its turn, the parts after it waiting.
  std::string input = "Heavy\nf(k int, x int)\n";
  for (int r = 0; r < 2000; ++r) input += (r == 1000 ? "7," : std::to_string(r % 50 + 100) + ",") + std::to_string(r) + "\n";
  input += "\ns(k int, y int)\n";
  for (int r = 0; r < 300000; ++r) input += "7," + std::to_string(r) + "\n";
  for (int r = 100; r < 150; ++r) input += std::to_string(r) + ",1\n";
  const run_outcome want = held_run(input);
  ASSERT_TRUE(want.result.ok());
  for (std::size_t threads : {std::size_t(2), std::size_t(8)}) {
    const run_outcome got = threaded_run(input, threads, 64);
    EXPECT_EQ(got.result, want.result) << threads;
    EXPECT_TRUE(got.output == want.output) << threads;
  }
}

TEST(JoinOnThreads, PartsCutIntoPiecesKeepTheirRowsInOrder) {
  // Each row of the first table written a hundred times: once some part
  // is done, each part is foreseen to make many pieces' worth (and before,
  // each worker's first is cut a piece a worker), and is cut
  // into pieces that any worker takes, finishing in any order, some with
  // no row (a line of the wrong width is dropped). The bytes are the rows'
  // in order, however small the pieces.
  std::string input = "Pieces\nf(k int, x int)\n", want;
  for (int r = 0; r < 5000; ++r) {
    if (r % 7 == 3) {
      input += "1,2,3\n";
      continue;
    }
    input += std::to_string(r) + "," + std::to_string(r % 13) + "\n";
    for (int copy = 0; copy < 100; ++copy) want += std::to_string(r) + ", " + std::to_string(r % 13) + "\n";
  }
  string_file in(input, std::size_t(-1));
  loaded_run run;
  ASSERT_TRUE(load_run(in, run, max_rows, 8, 512).ok());
  ASSERT_TRUE(run.workers && !run.first->held());
  for (std::size_t piece_bytes : {std::size_t(1), std::size_t(64), std::size_t(5000), std::size_t(1) << 40}) {
    part_workers parts(*run.first, 8, piece_bytes);
    string_sink sink;
    block_writer writer(sink);
    const status written =
        parts.write(*run.workers, writer, [](std::size_t, const relation& rows, block_writer& to) {
          status done;
          for (std::size_t r = 0; r < rows.row_count() && done.ok(); ++r)
            for (int copy = 0; copy < 100 && done.ok(); ++copy) {
              done = to.append(rows.rows().row(r));
              if (done.ok()) done = to.append("\n");
            }
          return done;
        });
    ASSERT_TRUE(written.ok()) << piece_bytes;
    ASSERT_TRUE(writer.flush().ok());
    EXPECT_TRUE(sink.text() == want) << piece_bytes;
    if (piece_bytes < 5000) {
      EXPECT_GT(parts.parts_cut(), 0u) << piece_bytes;
    }
    if (piece_bytes > want.size()) {
      // Only the parts taken before any is done, a worker's first each.
      EXPECT_LE(parts.parts_cut(), 8u);
    }
  }
}

TEST(JoinOnThreads, AJoinOfManyRowsAFirstRowIsWrittenInPiecesAsOnOneThread) {
  // Each of the first table's rows meets forty of the second: each of its
  // parts makes megabytes, and is written in pieces on every worker.
  constexpr int customers = 20000, orders = 40 * customers;
  std::string input = "Keyed\nc(k int, name char(12))\n";
  for (int r = 0; r < customers; ++r) input += std::to_string(r) + ",customer" + std::to_string(r) + "\n";
  input += "\no(oid int, k int, amount int)\n";
  for (int r = 0; r < orders; ++r)
    input += std::to_string(r) + "," + std::to_string(r * 7919LL % customers) + "," + std::to_string(r % 97) + "\n";
  const run_outcome want = held_run(input);
  ASSERT_TRUE(want.result.ok());
  ASSERT_GT(want.output.size(), std::size_t(5) * part_workers::held_output);
  for (std::size_t threads : {std::size_t(2), std::size_t(3), std::size_t(8)}) {
    const run_outcome got = threaded_run(input, threads, 1 << 16);
    EXPECT_EQ(got.result, want.result) << threads;
    EXPECT_TRUE(got.output == want.output) << threads;
  }
}

TEST(JoinOnThreads, ALargeLaterTableIsIndexedInPartitionsAsOnOneThread) {
  // Later tables of 200,000 rows are indexed in partitions on every worker:
  // a unique key (each row a group of its own), one repeated twice, a long key
  // kept apart from its rows (two columns that are not a stretch of the
  // row), and one whose values hold commas; the joined rows are those one
  // thread finds.
  std::string input = "Large\nf(k int, a char(40), b int)\n";
  for (int r = 0; r < 30000; ++r)
    input += std::to_string(r * 7 % 200000) + ",key-" + std::to_string(r % 5000) + "-long-enough," +
             std::to_string(r % 3) + "\n";
  input += "\nunique(k int, u int)\n";
  for (int r = 0; r < 200000; ++r) input += std::to_string(r) + "," + std::to_string(r * 3) + "\n";
  input += "\nrepeated(u int, v int)\n";
  for (int r = 0; r < 200000; ++r) input += std::to_string(r % 100000 * 3) + "," + std::to_string(r) + "\n";
  input += "\napart(a char(40), x int, b int)\n";
  for (int r = 0; r < 200000; ++r)
    input += "key-" + std::to_string(r % 5000) + "-long-enough," + std::to_string(r) + "," +
             std::to_string(r % 3) + "\n";
  const run_outcome want = held_run(input, max_rows);
  ASSERT_TRUE(want.result.ok());
  for (std::size_t threads : {std::size_t(2), std::size_t(8)}) {
    const run_outcome got = threaded_run(input, threads, 4096);
    EXPECT_EQ(got.result, want.result) << threads;
    EXPECT_TRUE(got.output == want.output) << threads;
  }
}

TEST(JoinOnThreads, LargeTablesHeldAreReadOnEveryWorkerAsOnOneThread) {
  // Tables of 100,000 rows, rows of the wrong width among them, one in CR
  // LF, the last without a line feed at the end: read on every worker a
  // run at a time, in an input read again (the later tables) and in one
  // read once, as a pipe (every table), they give the output of one thread.
  auto rows = [](const std::string& end) {
    std::string text;
    for (int r = 0; r < 100000; ++r) {
      text += std::to_string(r % 5000) + "," + std::to_string(r);
      if (r % 97 == 13) text += ",too wide";
      text += end;
    }
    return text;
  };
  std::string input = "Held\nf(k int, x int)\n";
  for (int r = 0; r < 3000; ++r) input += std::to_string(r * 7 % 6000) + "," + std::to_string(r) + "\n";
  input += "\ns(k int, y int)\n" + rows("\n") + "\nc(y int, z int)\n" + rows("\r\n");
  input += "\nlast(z int, w int)\n" + rows("\n") + "1,2";
  const run_outcome want = held_run(input);
  ASSERT_TRUE(want.result.ok());
  ASSERT_GT(want.output.size(), input.size());
  for (std::size_t threads : {std::size_t(2), std::size_t(3), std::size_t(8)}) {
    for (std::size_t run_bytes : {std::size_t(4096), any_run_size}) {
      const run_outcome reread = threaded_run(input, threads, 4096, max_rows, {}, run_bytes);
      EXPECT_EQ(reread.result, want.result) << threads << " threads, runs of " << run_bytes;
      EXPECT_TRUE(reread.output == want.output) << threads << " threads, runs of " << run_bytes;
      const run_outcome held = threaded_held_run(input, threads, run_bytes);
      EXPECT_EQ(held.result, want.result) << threads << " threads, held, runs of " << run_bytes;
      EXPECT_TRUE(held.output == want.output) << threads << " threads, held, runs of " << run_bytes;
    }
  }
}

TEST(JoinOnThreads, CommasInALargeLaterTablesKeys) {
  // A table whose values hold commas keeps their bounds, and its long keys
  // are kept apart from its text, in each partition's own.
  tabla first("f"), later("l");
  first.addattr("k", 5);
  later.addattr("k", 5);
  later.addattr("w", 0);
  for (int r = 0; r < 3000; ++r) first.addsor({"k," + std::to_string(r % 997) + ",long value"});
  for (int r = 0; r < 150000; ++r)
    later.addsor({"k," + std::to_string(r % 1000) + ",long value", std::to_string(r)});
  // Through the join itself: an input's text cannot hold the commas.
  join_chain planned_one({&first.rel(), &later.rel()});
  worker_pool pool(8);
  first_rows first_rows_many(first.rel());
  join_chain planned_many({&first.rel(), &later.rel()}, first_rows_many, &pool);
  auto written = [](join_chain& chain) {
    result<std::unique_ptr<checked_chain>> checked = chain.check();
    EXPECT_TRUE(checked.ok());
    string_sink sink;
    block_writer writer(sink);
    EXPECT_TRUE(checked.value()->write_table(writer).ok());
    EXPECT_TRUE(writer.flush().ok());
    return sink.text();
  };
  const std::string want = written(planned_one);
  EXPECT_GT(want.size(), 1000u);
  EXPECT_TRUE(written(planned_many) == want);
}

// A sink that keeps what it is given, as string_sink, but fails every
// write from the one that takes it past `fail_at` bytes on, and counts the
// writes tried after the first failure.
class failing_sink : public string_sink {
 public:
  explicit failing_sink(std::size_t fail_at) : fail_at_(fail_at) {}
  status append(const char* data, std::size_t n) override {
    if (failed_ || text().size() + n > fail_at_) {
      writes_after_failure_ += failed_;
      failed_ = true;
      return status::write_failed();
    }
    return string_sink::append(data, n);
  }

  int writes_after_failure() const { return writes_after_failure_; }

 private:
  std::size_t fail_at_;
  bool failed_ = false;
  int writes_after_failure_ = 0;
};

// A first table of `rows` rows, each meeting two rows of the second: a
// result of megabytes, in many parts.
std::string large_input(int rows) {
  std::string input = "Large\nf(k int, x char(8))\n";
  for (int r = 0; r < rows; ++r) input += std::to_string(r % 1000) + ",value" + std::to_string(r) + "\n";
  input += "\ns(k int, y char(8))\n";
  for (int r = 0; r < 1000; ++r) input += std::to_string(r) + ",a\n" + std::to_string(r) + ",b\n";
  return input;
}

TEST(JoinOnThreads, AFailedWriteInTheMiddleEndsEveryThreadsWriting) {
  // The output fails halfway through the result: the run fails as on one
  // thread, what reached the sink is the output's start, in order, and no
  // write is tried after the failing one.
  const std::string input = large_input(200000);
  const run_outcome whole = held_run(input);
  ASSERT_TRUE(whole.result.ok());
  ASSERT_GT(whole.output.size() / 2, whole.output.find("result("));
  for (std::size_t threads : {std::size_t(1), std::size_t(3), std::size_t(8)}) {
    string_file in(input);
    loaded_run run;
    ASSERT_TRUE(load_run(in, run, max_rows, threads, 4096).ok());
    failing_sink out(whole.output.size() / 2);
    status result;
    {
      block_writer writer(out);
      result = write_run(run, writer);
    }
    EXPECT_EQ(result, status::write_failed()) << threads;
    EXPECT_EQ(whole.output.compare(0, out.text().size(), out.text()), 0) << threads;
    EXPECT_LE(out.text().size(), whole.output.size() / 2) << threads;
    EXPECT_EQ(out.writes_after_failure(), 0) << threads;
  }
}

TEST(JoinOnThreads, AFileChangedInTheMiddleEndsTheRunAsAReadFailure) {
  // A byte of the first table's second half changes once the result is
  // being written: the read of its part again fails, and the run with it,
  // however many threads write; what was written is the output's start.
  const std::string input = large_input(200000);
  const run_outcome whole = held_run(input);
  const std::size_t target = input.find("value150000");
  ASSERT_NE(target, std::string::npos);
  for (std::size_t threads : {std::size_t(1), std::size_t(3), std::size_t(8)}) {
    // The first pass again is the first table's echo; the result's pass,
    // the second, starts again from the table's start.
    int passes = 0;
    std::uint64_t last = std::uint64_t(-1);
    const run_outcome got = threaded_run(input, threads, 4096, max_rows,
                                         [&](string_file& f, std::uint64_t offset) {
                                           if (last == std::uint64_t(-1) || offset < last) ++passes;
                                           last = offset;
                                           if (passes == 2) f.text[target] = 'W';
                                         });
    EXPECT_EQ(got.result, status::read_failed()) << threads;
    EXPECT_EQ(whole.output.compare(0, got.output.size(), got.output), 0) << threads;
    EXPECT_LT(got.output.size(), whole.output.size()) << threads;
  }
}

}  // namespace

}  // namespace natjoin
