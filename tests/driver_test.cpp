
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "failing_io.h"
#include "io/string_io.h"
#include "pipeline/pipeline.h"
#include "program/program.h"

namespace natjoin {

namespace {

struct run_result {
  int status;
  std::string output;
  std::string console;
};

run_result run(const std::string& input) {
  string_source in(input);
  string_sink out;
  std::ostringstream console;
  int exit_status = run_join_reported(in, out, console);
  return {exit_status, out.text(), console.str()};
}

TEST(Driver, JoinsTheStaffExample) {
  run_result r = run(
      "Staff and departments\n"
      "emp(id int, name char(10), dept int)\n1,Ann,10\n2,Bob,20\n3,Cid,10\n\n"
      "dept(dept int, title char(12))\n10,Sales\n20,Research\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.output,
            "Staff and departments\n\n"
            "emp(id int, name char(10), dept int)\n1, Ann, 10\n2, Bob, 20\n3, Cid, 10\n\n"
            "dept(dept int, title char(12))\n10, Sales\n20, Research\n\n"
            "result(id int, name char(10), dept int, title char(12))\n"
            "1, Ann, 10, Sales\n2, Bob, 20, Research\n3, Cid, 10, Sales\n\n");
}

TEST(Driver, OutputsForInputsWithFewTables) {
  struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"", "\n\n"},
      {"Title", "Title\n\n"},
      {"Title\n\n\n", "Title\n\n"},
      {"\nt(a int)\n1", "\n\nt(a int)\n1\n\nt(a int)\n1\n\n"},
      // Empty lines after the last table are not another table.
      {"T\nt(a int)\n1\n\n\n\n", "T\n\nt(a int)\n1\n\nt(a int)\n1\n\n"},
      {"T\nt(a int)\n1\n\nu(b int)\n\n\n",
       "T\n\nt(a int)\n1\n\nu(b int)\n\nresult(a int, b int)\n\n"},
  };
  for (const auto& c : cases) {
    run_result r = run(c.input);
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_EQ(r.console, "") << c.input;
    EXPECT_EQ(r.output, c.output) << c.input;
  }
}

TEST(Driver, RejectedHeaderStopsWithItsLineNumber) {
  run_result r = run("T\nt(a int)\n1\n2\n\n\nu(b int,c int)\n1,2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, "Hibas tablafejlec a(z) 7. sorban!\n");
  r = run("T\n\nt(a)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, "Hibas tablafejlec a(z) 3. sorban!\n");
  EXPECT_EQ(r.output, "");
}

// `rows` one-column rows for table `name`, then an empty line.
std::string numbered_table(char name, int rows) {
  std::string text = std::string(1, name) + "(" + name + " int)\n";
  for (int i = 0; i < rows; ++i) text += std::to_string(i) + "\n";
  return text + "\n";
}

TEST(Driver, LoadingChecksTheInputAndEveryJoinAndTellsWhatFailed) {
  // 50,000 x 50,000 rows are more than a table can hold, whether the join is
  // the last one (written as it is found) or one before it (built).
  const std::string too_large = numbered_table('t', 50000) + numbered_table('u', 50000);
  const auto read_error = [] { return status::read_failed(); };
  const struct {
    std::string input;
    std::function<status()> then;  // what reading after the input does
    std::string console;
  } cases[] = {
      {"T\nt(a int)\n1\n\nu(b int)\n2\n\nv(c int)\n3\n\nw(d int)\n4\n\nx(e integer)\n5\n", {},
       "Hibas tablafejlec a(z) 14. sorban!\n"},
      {"T\n" + too_large, {}, "Nincs eleg memoria!\n"},
      {"T\n" + too_large + numbered_table('v', 1), {}, "Nincs eleg memoria!\n"},
      {"T\nt(a int)\n1\n\nu(b int)\n2", read_error, "Hiba a bemeneti file olvasasakor!\n"},
      {"", read_error, "Hiba a bemeneti file olvasasakor!\n"},
  };
  for (const auto& c : cases) {
    failing_source in(c.input, c.then);
    loaded_run run;
    const status result = load_run(in, run);
    std::ostringstream console;
    EXPECT_EQ(report(result, console), 1) << c.console;
    EXPECT_EQ(console.str(), c.console);
  }
}

TEST(Driver, AnAllocationThatFailsIsReportedAndWritesNothing) {
  failing_source in("T\nt(a int)\n1\n", []() -> status { throw std::bad_alloc(); });
  string_sink out;
  std::ostringstream console;
  EXPECT_EQ(run_join_reported(in, out, console), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(console.str(), "Nincs eleg memoria!\n");
}

TEST(Driver, WritingTakesTheLoadedRun) {
  string_source in("T\nt(a int)\n1\n\nu(a int, b int)\n1,2\n");
  loaded_run run;
  ASSERT_TRUE(load_run(in, run).ok());
  string_sink out;
  block_writer writer(out);
  ASSERT_TRUE(write_run(run, writer).ok());
  EXPECT_EQ(out.text(), "T\n\nt(a int)\n1\n\nu(a int, b int)\n1, 2\n\n"
                        "result(a int, b int)\n1, 2\n\n");
}

TEST(Driver, OnlyTheRowLimitRefusesAJoin) {
  // 5,000 x 5,000 rows of 2 columns would take 200 MB if held: they are
  // never held, and are within the row limit.
  const std::string input = "T\n" + numbered_table('a', 5000) + numbered_table('b', 5000);
  string_source in(input);
  loaded_run run;
  EXPECT_EQ(load_run(in, run), status());
}

// A sink whose first append fails, as a disk that is full for a moment, and
// which takes every later one: it counts them.
class failing_once_sink : public byte_sink {
 public:
  status append(const char*, std::size_t) override {
    ++appends_;
    return appends_ == 1 ? status::write_failed() : status();
  }
  int appends() const { return appends_; }

 private:
  int appends_ = 0;
};

TEST(Driver, AFailedWriteEndsTheRunAtOnce) {
  // 46,340^2 joined rows, about 24 GB: the first block that fails, a
  // mebibyte into the output, ends the writing. Nothing more is handed to
  // the sink, and no more rows are joined than fill a block or two.
  const std::string input = "T\n" + numbered_table('a', 46340) + numbered_table('b', 46340);
  string_source in(input);
  loaded_run run;
  ASSERT_TRUE(load_run(in, run).ok());
  failing_once_sink out;
  block_writer writer(out);
  EXPECT_EQ(write_run(run, writer), status::write_failed());
  EXPECT_EQ(out.appends(), 1);
  ASSERT_TRUE(run.chain);
  EXPECT_GT(run.chain->rows_visited(), 0u);
  EXPECT_LT(run.chain->rows_visited(), 200000u);
}

TEST(Driver, ReportsAFailedWriteWhereverItHappens) {
  const std::string input = "T\nt(a int)\n1\n\nu(a int, b int)\n1,2\n";
  for (std::size_t room : {0, 5, 20, 40, 60}) {
    string_source in(input);
    full_sink out(room);
    std::ostringstream console;
    EXPECT_EQ(run_join_reported(in, out, console), 1) << room;
    EXPECT_EQ(console.str(), "Hiba a kimeneti file irasakor!\n") << room;
  }
}

TEST(Driver, WrongArgumentCount) {
  for (int argc : {1, 2, 4}) {
    const char* argv[] = {"natjoin", "a", "b", "c", nullptr};
    std::ostringstream console;
    EXPECT_EQ(program_main(argc, argv, console), 1);
    EXPECT_EQ(console.str(), "Nem megfelelo argumentumszam!\n");
  }
}

}  // namespace

}  // namespace natjoin
