// The first table, read again from the file for each pass, where a read
// goes wrong, or the file changes, away from its first stretch and its
// first block: in its rows while the first read checks them, and in a
// later stretch while the joins are counted. And the counting of a first
// table of several pieces that no later table is keyed on. (A file changed
// on disk between two reads: driver_files_test.cpp.)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "failing_file_system.h"
#include "io/file_system.h"
#include "io/string_io.h"
#include "program/program.h"
#include "run_paths.h"
#include "test_files.h"

namespace natjoin {

namespace {

namespace fs = std::filesystem;

// A scratch directory of its own for each test, with an input and an
// output path in it.
class FirstTableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("natjoin_first_table_faults_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path in() const { return dir_ / "in"; }
  fs::path out() const { return dir_ / "out"; }

  fs::path dir_;
};

// A read from the front that fails inside the first table's rows, past the
// reader's first block, while the first read checks them (the reader
// takes 1 MiB a block): the run fails with the read message, and the
// output is as it was, or not there if it was not.
TEST_F(FirstTableFiles, AReadFailingInTheFirstTablesRowsFailsTheRun) {
  std::string input = "T\nt(a int, b int)\n";
  for (int i = 1000000; input.size() < (5u << 19); ++i)
    input += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  input += "\nu(b int, c int)\n1,x\n2,y\n";
  const std::string earlier = "the output of an earlier run\n";
  // In a row of the second block; where the third block begins.
  for (std::uint64_t at : {(std::uint64_t(3) << 19) + 3, std::uint64_t(2) << 20}) {
    ASSERT_LT(at, input.find("\n\n"));  // within the first table's rows
    for (bool existing : {false, true}) {
      write_file(in(), input);
      fs::remove(out());
      if (existing) write_file(out(), earlier);
      failing_file_system files;
      files.fail_reads_from = at;
      const std::string input_path = in().string(), output_path = out().string();
      const char* argv[] = {"natjoin", input_path.c_str(), output_path.c_str(), nullptr};
      std::ostringstream console;
      const std::string where =
          "failing at byte " + std::to_string(at) + (existing ? ", existing output" : "");
      EXPECT_EQ(program_main(3, argv, console, files), 1) << where;
      EXPECT_EQ(console.str(), "Hiba a bemeneti file olvasasakor!\n") << where;
      if (existing) {
        EXPECT_TRUE(read_file(out()) == earlier) << where << ": the output was changed";
      } else {
        EXPECT_FALSE(fs::exists(out())) << where << ": the output was made";
      }
    }
  }
}

// `rows` rows of the table t(id int, a int, pad char(60)): id counts from
// 0, a is id % 100, and the pad makes the rows take over 2 MiB once there
// are 40,000 of them, so that they are read again in three pieces of
// 1 MiB.
std::string padded_first_table(int rows) {
  std::string text = "t(id int, a int, pad char(60))\n";
  const std::string pad(60, 'p');
  for (int i = 0; i < rows; ++i)
    text += std::to_string(i) + "," + std::to_string(i % 100) + "," + pad + "\n";
  return text + "\n";
}

constexpr int first_table_rows = 40000;

// The first table shares nothing with the later tables, whose last, w,
// takes its key from both u and v: the joins are counted by visiting
// rows, the first table standing for all of its rows by its one row
// (its weight, 40,000). The joins have 2, 2 and 3 rows for each of its
// rows; the bound of the largest groups, 10.
TEST(FirstTableReread, CountsAFirstTableOfSeveralPiecesThatNoTableIsKeyedOn) {
  const std::string input = "T\n" + padded_first_table(first_table_rows) +
                            "u(b int)\n1\n2\n\nv(c int)\n1\n\n"
                            "w(b int, c int)\n1,1\n1,1\n1,1\n2,2\n2,2\n2,2\n2,2\n2,2\n";
  ASSERT_GT(input.size(), 2 * reread_part_text);
  const std::uint64_t largest = 3 * std::uint64_t(first_table_rows);
  const run_outcome want = held_run(input, largest);
  ASSERT_TRUE(want.result.ok());
  // The last join is the largest: the result has its rows.
  const std::size_t result = want.output.find("result(");
  ASSERT_NE(result, std::string::npos);
  EXPECT_EQ(static_cast<std::uint64_t>(
                std::count(want.output.begin() + result, want.output.end(), '\n')),
            largest + 2);
  const std::vector<std::pair<const char*, std::function<run_outcome(std::uint64_t)>>> paths = {
      {"held", [&](std::uint64_t limit) { return held_run(input, limit); }},
      {"read again", [&](std::uint64_t limit) {
         return streamed_run(input, std::size_t(-1), limit);
       }},
  };
  for (const auto& [name, run] : paths) {
    const run_outcome fits = run(largest);
    EXPECT_TRUE(fits.result.ok()) << name;
    EXPECT_TRUE(fits.output == want.output) << name;
    EXPECT_EQ(run(largest - 1).result, status::no_memory()) << name;
  }
}

// A file read again whose read by offset number `bad` goes wrong, that one
// read only: it fails, or it finds one byte of its stretch changed, as in a
// file rewritten and put back between two reads.
class flaky_file : public string_file {
 public:
  enum class fault { fails, changed };

  flaky_file(std::string text, long bad, fault what)
      : string_file(std::move(text)), bad_(bad), what_(what) {}

  status read_at(std::uint64_t offset, char* to, std::size_t n, std::size_t& got) override {
    const long k = reads_++;
    if (k == bad_ && what_ == fault::fails) {
      got = 0;
      return status::read_failed();
    }
    const status read = string_file::read_at(offset, to, n, got);
    if (k == bad_ && got > 0) to[got / 2] ^= 1;
    return read;
  }

 private:
  long reads_ = 0;
  long bad_;
  fault what_;
};

// The reads by offset of a run, by their numbers, split into its passes
// over the first table: each pass begins again at the offset of the first.
std::vector<std::vector<long>> passes_of(const std::vector<std::uint64_t>& offsets) {
  std::vector<std::vector<long>> passes;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    if (offsets[k] == offsets[0]) passes.emplace_back();
    passes.back().push_back(static_cast<long>(k));
  }
  return passes;
}

// Every read of the first table's rows after the first stretch, in the two
// passes that count the joins, goes wrong in turn: the run fails with
// read_failed, never counting from the rows it has. The table's rows are
// read again in three stretches and three pieces, so that a read in the
// gathering of the groups of u, keyed on it, fails within a later piece
// (see first_part::bind_whole); and w's key, from t and u, makes the count of
// its join visit the first table's rows once more (join/size.cpp). Each
// join has 40,000 rows, the bound of the largest groups 120,000.
TEST(FirstTableReread, AReadGoingWrongInALaterStretchWhileCountingFailsTheRun) {
  std::string input = "T\n" + padded_first_table(first_table_rows) + "u(a int, x int)\n";
  for (int a = 0; a < 100; ++a) input += std::to_string(a) + "," + std::to_string(a % 2) + "\n";
  input += "\nw(a int, x int)\n";
  for (int a = 0; a < 100; ++a)
    input += std::to_string(a) + "," + std::to_string(a % 2) + "\n" + std::to_string(a) + ",7\n";
  input += "0,5\n0,5\n0,5\n";
  const std::uint64_t largest = first_table_rows;
  // The reads of a run where none goes wrong: counting (gathering u's
  // groups, then visiting rows for w's join), the echo, the result.
  std::vector<std::uint64_t> offsets;
  const run_outcome clean = streamed_run(input, std::size_t(-1), largest,
                                         [&](string_file&, std::uint64_t at) { offsets.push_back(at); });
  ASSERT_TRUE(clean.result.ok());
  ASSERT_TRUE(clean.output == held_run(input).output);
  const std::vector<std::vector<long>> passes = passes_of(offsets);
  ASSERT_EQ(passes.size(), 4u);
  const char* const pass_names[] = {"gathering the groups", "visiting the rows"};
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(passes[pass].size(), 3u) << pass_names[pass];
    for (std::size_t k = 1; k < passes[pass].size(); ++k) {
      for (flaky_file::fault what : {flaky_file::fault::fails, flaky_file::fault::changed}) {
        flaky_file in(input, passes[pass][k], what);
        EXPECT_EQ(load_and_write(in, largest, true).result, status::read_failed())
            << pass_names[pass] << ", stretch " << k
            << (what == flaky_file::fault::fails ? ", failing" : ", changed");
      }
    }
  }
}

}  // namespace

}  // namespace natjoin
