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

// The result's header and rows, as the run writes them.
std::string result_text(const std::string& header,
                        const std::vector<std::vector<std::string>>& rows) {
  std::string text = header + "\n";
  for (const std::vector<std::string>& row : rows) text += joined(row) + "\n";
  return text + "\n";
}

// Expects the run of `input` to end in `result`, with the first table
// held and read again.
void expect_result(const std::string& input, const std::string& result, const char* what) {
  for (bool held : {true, false}) {
    const run_outcome got = held ? held_run(input) : streamed_run(input, std::size_t(-1));
    ASSERT_TRUE(got.result.ok()) << what;
    const std::size_t at = got.output.find("\nresult(");
    ASSERT_NE(at, std::string::npos) << what;
    EXPECT_TRUE(got.output.compare(at + 1, std::string::npos, result) == 0)
        << what << (held ? ", held" : ", read again");
  }
}

// Joined rows past the writer's block in one batch, each after others of
// its level: the last table's slice is two runs (its key in the middle of
// its row), and every row takes its own pieces, not those of the batch's
// first row. A short row among them is written in one stretch.
TEST(WideJoinedRow, EachRowOfABatchTakesItsOwnPieces) {
  // A value of 600,000 bytes, one letter repeated, of its own for each.
  const auto big = [](char letter) { return std::string(600000, letter); };
  const std::vector<std::vector<std::string>> first = {{"1", "p1"}, {"2", "p2"}, {"3", "p3"}};
  // v(b, a, c): two rows of key 1, one short row of key 2, one of key 3,
  // one of a key no row of t has.
  const std::vector<std::vector<std::string>> last = {
      {big('b'), "1", big('c')}, {big('d'), "1", big('e')}, {"b2", "2", "c2"},
      {big('f'), "3", big('g')}, {big('h'), "4", big('i')}};
  std::string input = "T\nt(a int, p char(2))\n";
  for (const auto& row : first) input += row[0] + "," + row[1] + "\n";
  input += "\nv(b char(1), a int, c char(1))\n";
  for (const auto& row : last) input += row[0] + "," + row[1] + "," + row[2] + "\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& f : first)
    for (const auto& l : last)
      if (l[1] == f[0]) rows.push_back({f[0], f[1], l[0], l[2]});
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_GT(joined(rows[1]).size(), block_writer::most_reserved);
  expect_result(input, result_text("result(a int, p char(2), b char(1), c char(1))", rows),
                "rows past the block in one batch");
}

// A later table's run that begins near its row's start and ends past where
// a run's place is kept (65,535 bytes into the row) is found in the text,
// not cut where its place would end.
TEST(WideJoinedRow, ARunEndingFarIntoItsRowIsWhole) {
  const std::string y(70000, 'y'), z(65600, 'z');
  // u(x, a, y): its slice is x and y, two runs; y begins a few bytes in.
  // Its rows: one whose y ends past the place kept, one short, one whose
  // y ends just past it.
  const std::vector<std::vector<std::string>> later = {
      {"x1", "1", y}, {"x2", "2", "y2"}, {"x3", "3", z}};
  std::string input =
      "T\nt(a int, p char(2))\n1,p1\n2,p2\n3,p3\n\nu(x char(1), a int, y char(1))\n";
  for (const auto& row : later) input += row[0] + "," + row[1] + "," + row[2] + "\n";
  const std::string result =
      result_text("result(a int, p char(2), x char(1), y char(1))",
                  {{"1", "p1", "x1", y}, {"2", "p2", "x2", "y2"}, {"3", "p3", "x3", z}});
  expect_result(input, result, "a run ending far into its row");
}

}  // namespace

}  // namespace natjoin
