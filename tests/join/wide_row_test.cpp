// A joined row wider than the writer's block (1 MiB) is written piece by
// piece (join/write.cpp): its bytes must be those of any other row, every
// value after the first with ", " before it, whichever way it goes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_paths.h"
#include "text/writer.h"

namespace natjoin {

namespace {

struct wide_case {
  const char* name;
  std::string input;
  std::string header;               // the result's header line, without its line feed
  std::vector<std::string> values;  // of its one row
};

std::string joined(const std::vector<std::string>& values) {
  std::string row;
  for (const std::string& v : values) row += (row.empty() ? "" : ", ") + v;
  return row;
}

TEST(WideJoinedRow, IsWrittenPieceByPieceWithEverySeparator) {
  const std::string p(400000, 'p'), q(400000, 'q'), s(300000, 's');
  const std::string b(700000, 'b'), c(700000, 'c');
  const std::vector<wide_case> cases = {
      // Rows before the last table's too long to keep as a prefix: every
      // joined row goes piece by piece, each table's runs in turn.
      {"a long prefix",
       "T\nt(a int, p char(1))\n1," + p + "\n\nu(a int, q char(1), r int)\n1," + q +
           ",r1\n\nv(s char(1), a int, c int)\n" + s + ",1,c1\n",
       "result(a int, p char(1), q char(1), r int, s char(1), c int)",
       {"1", p, q, "r1", s, "c1"}},
      // A short prefix, and the last table's values taken in one stretch
      // of its row, which ends it.
      {"the last values in one stretch",
       "T\nt(a int, p char(1))\n1,p1\n\nu(a int, q char(1))\n1,q1\n\n"
       "v(a int, b char(1), c char(1))\n1," + b + "," + c + "\n",
       "result(a int, p char(1), q char(1), b char(1), c char(1))",
       {"1", "p1", "q1", b, c}},
      // A short prefix, and the last table's values taken in two runs (its
      // key in the middle of its row).
      {"the last values in two runs",
       "T\nt(a int, p char(1))\n1,p1\n\nu(a int, q char(1))\n1,q1\n\n"
       "v(b char(1), a int, c char(1))\n" + b + ",1," + c + "\n",
       "result(a int, p char(1), q char(1), b char(1), c char(1))",
       {"1", "p1", "q1", b, c}},
  };
  for (const wide_case& w : cases) {
    const std::string result = w.header + "\n" + joined(w.values) + "\n\n";
    ASSERT_GT(result.size(), block_writer::most_reserved) << w.name;
    for (bool held : {true, false}) {
      const run_outcome got = held ? held_run(w.input) : streamed_run(w.input, std::size_t(-1));
      ASSERT_TRUE(got.result.ok()) << w.name;
      const std::size_t at = got.output.find("\nresult(");
      ASSERT_NE(at, std::string::npos) << w.name;
      EXPECT_TRUE(got.output.compare(at + 1, std::string::npos, result) == 0)
          << w.name << (held ? ", held" : ", read again");
    }
  }
}

}  // namespace

}  // namespace natjoin
