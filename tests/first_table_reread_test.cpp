// The first table read again from the input for each pass instead of held:
// the same bytes out as when it is held, on every shape of table, and an
// input changed between two reads never read as if it had not been (a real
// file changed on disk: driver_files_test.cpp).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "io/input_file.h"
#include "io/string_io.h"
#include "run_paths.h"

namespace natjoin {

namespace {

using outcome = run_outcome;

outcome held(const std::string& input, std::uint64_t limit = max_rows) {
  return held_run(input, limit);
}

outcome streamed(byte_source& in, std::uint64_t limit = max_rows) {
  return load_and_write(in, limit, true);
}

outcome streamed(const std::string& input, std::size_t step, std::uint64_t limit = max_rows,
                 std::function<void(string_file&, std::uint64_t)> hook = {}) {
  return streamed_run(input, step, limit, std::move(hook));
}

// The stretch sizes tried: the reader's own blocks, and stretches so small
// that every row spans several of them.
std::vector<std::size_t> steps_for(const std::string& input) {
  return {std::size_t(-1), input.size() < 20000 ? std::size_t(7) : std::size_t(4093)};
}

std::string repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

std::string numbered_rows(int rows, int keys) {
  std::string text;
  for (int i = 0; i < rows; ++i) text += std::to_string(i) + "," + std::to_string(i % keys) + "\n";
  return text;
}

TEST(FirstTableReread, GivesTheBytesOfTheHeldTable) {
  const std::string wide(3 << 20, 'w');  // a row wider than any block
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"staff",
       "Staff\nemp(id int, name char(10), dept int)\n1,Ann,10\n2,Bob,20\n3,Cid,10\n\n"
       "dept(dept int, title char(12))\n10,Sales\n20,Research\n"},
      {"no rows", "T\nt(a int)\n\nu(a int, b int)\n1,2\n"},
      {"no rows, at the end", "T\nt(a int)\n"},
      {"one row", "T\nt(a int)\n1\n\nu(a int)\n1\n"},
      {"the only table", "T\nt(a int, b char(3))\n1,x\n2,y\n"},
      {"the only table, no final line feed", "T\nt(a int)\n1\n2"},
      {"a final carriage return without a line feed", "T\nt(a int)\n1\r"},
      {"CR LF", "T\r\nt(a int, b int)\r\n1,2\r\n3,4\r\n\r\nu(b int, c int)\r\n2,x\r\n4,y\r\n"},
      {"rows of the wrong width", "T\nt(a int, b int)\n1,2\n3\n4,5,6\n7,8\n,\n\nu(b int)\n2\n8\n\n"},
      {"blank and empty values", "T\nt(a int, b int)\n, \n,\n \t,x\n\nu(b int)\n\n"},
      {"a Cartesian product", "T\nt(a int)\n1\n2\n\nu(b int)\nx\ny\n"},
      {"a key from two tables", "T\nt(a int, b int)\n1,1\n1,2\n2,2\n\nu(a int, c int)\n1,5\n2,6\n\n"
                                "v(b int, c int)\n1,5\n2,6\n2,5\n"},
      {"empty lines before and after", "T\n\n\nt(a int)\n1\n\n\n\nu(a int)\n1\n\n\n"},
      {"a row wider than a block", "T\nt(a int, b char(9))\n1," + wide + "\n2,y\n\nu(a int)\n1\n2\n"},
      {"parts of many rows", "T\nt(a int)\n" + repeated("7\n", 700000) + "\nu(b int)\n1\n"},
      {"parts of a keyed table",
       "T\nt(id int, k int)\n" + numbered_rows(120000, 1000) + "\nu(k int, v int)\n" +
           numbered_rows(500, 1000) + "\nw(v int)\n3\n"},
  };
  for (const auto& [name, input] : cases) {
    const outcome want = held(input);
    ASSERT_TRUE(want.result.ok()) << name;
    for (std::size_t step : steps_for(input)) {
      const outcome got = streamed(input, step);
      EXPECT_EQ(got.result, want.result) << name << ", step " << step;
      EXPECT_TRUE(got.output == want.output) << name << ", step " << step;
    }
  }
}

// A star whose first table of 600,000 rows takes several parts.
std::string star_of_parts() {
  std::string input = "T\nt(a int, c int)\n";
  for (int i = 0; i < 600000; ++i)
    input += std::to_string(i % 3 + 1) + "," + std::to_string(i % 2 + 1) + "\n";
  return input + "\nu(a int, b int)\n1,1\n1,2\n2,3\n\nv(c int, d int)\n1,1\n1,2\n1,3\n2,4\n";
}

// Joins whose rows are counted exactly, the bound of the largest groups
// being over the limit: the counting reads the first table too. The limit
// that the largest join of the fold just fits passes, one less fails.
TEST(FirstTableReread, CountsTheJoinsExactly) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      // 3 rows with groups of 2, 1, 1: the bound 6, the join 4.
      {"T\nt(a int, c int)\n1,1\n2,2\n2,3\n\nu(a int, b int)\n1,1\n1,2\n2,3\n", 4},
      // A key from two tables, one of them the first: the join with it
      // counted by visiting rows, after the first join, of 5 rows.
      {"T\nt(a int, b int)\n1,1\n1,2\n2,2\n\nu(a int, c int)\n1,5\n1,6\n2,6\n\n"
       "v(b int, c int)\n1,5\n2,6\n2,5\n",
       5},
      // A star over a first table of several parts: each row's ways are
      // the product of its groups' sizes (u: 2, 1, 0 for a = 1, 2, 3; v: 3,
      // 1 for c = 1, 2), summed over every part. Row i has a = i % 3 + 1
      // and c = i % 2 + 1, so each pair comes 100,000 times: 1,200,000.
      {star_of_parts(), 1200000},
  };
  for (const auto& [input, largest] : cases) {
    for (std::size_t step : steps_for(input)) {
      const outcome fits = streamed(input, step, largest);
      EXPECT_TRUE(fits.result.ok()) << input;
      EXPECT_EQ(fits.output, held(input).output) << input;
      EXPECT_EQ(streamed(input, step, largest - 1).result, status::no_memory()) << input;
      EXPECT_EQ(held(input, largest - 1).result, status::no_memory()) << input;
    }
  }
}

// The input of the guard tests: a fold whose counting reads the first
// table (under the limit below), then its echo and the result: three
// passes over it.
const std::string guarded_input =
    "Title\nt(a int, c int)\n1,1\n2,2\n2,3\n1,4\n\nu(a int, b int)\n1,1\n1,2\n2,3\n";
constexpr std::uint64_t guarded_limit = 6;  // the bound is 8, the join 6

// The offsets of every read by offset that a run of guarded_input makes.
std::vector<std::uint64_t> reads_of_guarded_input(std::size_t step) {
  std::vector<std::uint64_t> reads;
  const outcome clean = streamed(guarded_input, step, guarded_limit,
                                 [&](string_file&, std::uint64_t at) { reads.push_back(at); });
  EXPECT_TRUE(clean.result.ok());
  return reads;
}

TEST(FirstTableReread, ReadsTheFirstTableOncePerPass) {
  const std::vector<std::uint64_t> reads = reads_of_guarded_input(std::size_t(-1));
  // Counting, echo, result: each pass reads the one stretch again.
  EXPECT_EQ(reads, (std::vector<std::uint64_t>{0, 0, 0}));
}

// A change made just before any read by offset, in any pass, fails the run
// with read_failed: by growing, shrinking, rewriting the bytes about to be
// read with the same size and modification time, or only touching the file.
TEST(FirstTableReread, AFileChangedBetweenReadsFailsTheRun) {
  const std::vector<std::pair<const char*, std::function<void(string_file&, std::uint64_t)>>>
      changes = {
          {"grown", [](string_file& f, std::uint64_t) { f.text += "9,9\n"; }},
          {"shrunk", [](string_file& f, std::uint64_t) { f.text.pop_back(); }},
          {"rewritten in place",
           [](string_file& f, std::uint64_t at) { f.text[at] = f.text[at] == '1' ? '2' : '1'; }},
          {"touched", [](string_file& f, std::uint64_t) { ++f.changed; }},
      };
  for (std::size_t step : {std::size_t(-1), std::size_t(7)}) {
    const std::size_t reads = reads_of_guarded_input(step).size();
    ASSERT_GE(reads, 3u);
    for (const auto& named_change : changes) {
      // Named, not bound: a lambda may not take a structured binding in C++20.
      const char* const name = named_change.first;
      const auto& change = named_change.second;
      for (std::size_t k = 0; k < reads; ++k) {
        std::size_t seen = 0;
        const outcome got = streamed(guarded_input, step, guarded_limit,
                                     [&](string_file& f, std::uint64_t at) {
                                       if (seen++ == k) change(f, at);
                                     });
        EXPECT_EQ(got.result, status::read_failed()) << name << ", before read " << k << ", step "
                                                     << step;
      }
    }
  }
}

// A source that can be read again which fails its reads by offset, as a
// disk that fails after the first read.
class failing_rereads : public string_file {
 public:
  using string_file::string_file;
  status read_at(std::uint64_t, char*, std::size_t, std::size_t& got) override {
    got = 0;
    return status::read_failed();
  }
};

TEST(FirstTableReread, AFailedReadIsNeverTheEnd) {
  failing_rereads in(guarded_input);
  EXPECT_EQ(streamed(in).result, status::read_failed());
}

}  // namespace

}  // namespace natjoin
