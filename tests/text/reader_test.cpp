#include "text/reader.h"

#include <gtest/gtest.h>

#include <ios>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>

#include "failing_io.h"
#include "io/string_io.h"
#include "tabla.h"
#include "table_builder.h"
#include "text/format.h"
#include "text/writer.h"

namespace {

// The next table of `reader` into `t`, as the tests look at it: `found`
// false, and `t` empty, where there was none or the read failed.
status read_next(table_reader& reader, relation& t, bool& found) {
  result<std::optional<relation>> table = reader.read();
  found = table.ok() && table.value().has_value();
  t = found ? std::move(*table.value()) : relation();
  return table.failure();
}

std::string written(const tabla& t) {
  std::ostringstream out;
  out << t;
  return out.str();
}

std::string written(const relation& t) {
  string_sink sink;
  block_writer out(sink);
  write_relation(out, t);
  EXPECT_TRUE(out.flush().ok());
  return sink.text();
}

TEST(TableReader, ReadsAndWritesTheNormalForm) {
  std::istringstream in("t(a int, b char(3))\n1,x\n2,y\n\nrest");
  tabla t;
  ASSERT_TRUE(in >> t);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(t.getname(), "t");
  EXPECT_EQ(t.attributes(), (attr_list{{"a", 0}, {"b", 3}}));
  EXPECT_EQ(rows_of(t), (row_list{{"1", "x"}, {"2", "y"}}));
  EXPECT_EQ(written(t), "t(a int, b char(3))\n1, x\n2, y\n\n");
}

TEST(TableReader, KeepsBlanksAndEmptyValuesAndDropsRowsThatDoNotFit) {
  std::istringstream in(
      "t(a int, b int, c int)\n"
      "1, p,\n"       // blanks kept, trailing comma gives an empty value
      ",,\n"          // three empty values
      "2,q\n"         // too short: dropped
      "3,r,s,\n"      // too long: dropped
      " 4 ,\t,x y\n"
      "\n");
  tabla t;
  ASSERT_TRUE(in >> t);
  EXPECT_EQ(rows_of(t), (row_list{{"1", " p", ""}, {"", "", ""}, {" 4 ", "\t", "x y"}}));
  EXPECT_EQ(written(t), "t(a int, b int, c int)\n1,  p, \n, , \n 4 , \t, x y\n\n");
}

TEST(TableReader, SingleColumnRowsAreWholeLines) {
  std::istringstream in("t(a char(9))\nx y\n \n");
  tabla t;
  ASSERT_TRUE(in >> t);
  EXPECT_EQ(rows_of(t), (row_list{{"x y"}, {" "}}));
}

// How a table ends decides whether the stream is still good for another one.
TEST(TableReader, StreamStaysGoodOnlyIfAnEmptyLineEndedTheRows) {
  struct {
    const char* text;
    bool good;
    int rows;
  } cases[] = {
      {"t(a int)\n1\n\n", true, 1},
      {"t(a int)\n1\n", false, 1},
      {"t(a int)\n1", false, 1},
      {"t(a int)\n", false, 0},
      {"t(a int)", false, 0},
      {"t(a int)\n\n1\n", true, 0},
      {"\n\n\nt(a int)\n1\n\n\n", true, 1},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    tabla t;
    in >> t;
    EXPECT_FALSE(in.fail()) << c.text;
    EXPECT_EQ(in.good(), c.good) << c.text;
    EXPECT_EQ(t.getsor_num(), c.rows) << c.text;
    EXPECT_EQ(t.getname(), "t") << c.text;
  }
}

TEST(TableReader, CrLfReadsLikeLf) {
  const std::string lf = "t(a int, b char(2))\n1,x\n2,\n\nu(b char(2))\ny";
  std::string crlf;
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  crlf += '\r';  // a CR as the very last byte is a line end too
  std::istringstream a(lf), b(crlf);
  tabla ta, tb, ua, ub;
  a >> ta >> ua;
  b >> tb >> ub;
  EXPECT_EQ(written(ta), written(tb));
  EXPECT_EQ(written(ua), written(ub));
  EXPECT_EQ(rows_of(ub), (row_list{{"y"}}));
  // A CR inside a line is an ordinary byte.
  std::istringstream c("t(a char(3))\nx\ry\n");
  tabla tc;
  c >> tc;
  EXPECT_EQ(rows_of(tc), (row_list{{"x\ry"}}));
}

TEST(TableReader, NoTableLeftFailsTheStream) {
  for (const char* text : {"", "\n", "\n\n\n", "\r\n"}) {
    string_source source(text);
    relation r = make_relation("old", {{"a", 0}}, {{"1"}});
    table_reader reader(source);
    bool found = true;
    EXPECT_EQ(read_next(reader, r, found), status()) << text;
    EXPECT_FALSE(found) << text;
    EXPECT_TRUE(r.attrs().empty());
    EXPECT_EQ(r.row_count(), 0u);

    std::istringstream in(text);
    tabla t = make_table("old", {{"a", 0}}, {{"1"}});
    in >> t;
    EXPECT_TRUE(in.fail()) << text;
    EXPECT_EQ(t.getattr_num(), 0);
    EXPECT_EQ(t.getsor_num(), 0);
  }
}

TEST(TableReader, ReadsTablesOneAfterAnotherPastEmptyLines) {
  string_source in("title\nt(a int)\n1\n\n\n\nu(b int)\n2\n\n\nv(\n");
  table_reader reader(in);
  std::string title;
  ASSERT_EQ(reader.read_title(title), status());
  EXPECT_EQ(title, "title");
  relation t;
  bool found = false;
  ASSERT_EQ(read_next(reader, t, found), status());
  EXPECT_TRUE(found);
  EXPECT_FALSE(reader.at_end());
  ASSERT_EQ(read_next(reader, t, found), status());
  EXPECT_EQ(t.name(), "u");
  EXPECT_EQ(rows_of(t), (row_list{{"2"}}));
  EXPECT_EQ(read_next(reader, t, found), status::bad_header(11));
  EXPECT_EQ(reader.line_number(), 11u);

  string_source tail("t(a int)\n1\n\n\n");
  table_reader tail_reader(tail);
  ASSERT_EQ(read_next(tail_reader, t, found), status());
  EXPECT_TRUE(found);
  EXPECT_FALSE(tail_reader.at_end());
  EXPECT_EQ(read_next(tail_reader, t, found), status());
  EXPECT_FALSE(found);
  EXPECT_TRUE(tail_reader.at_end());
}

TEST(TableReader, LinesLongerThanABlockAndBlockBoundaries) {
  // Lines that span the reader's blocks, end on their edge, or end the input
  // without a line feed read whole.
  for (std::size_t size : {(1u << 20) - 1, 1u << 20, (1u << 20) + 1, 3u << 20}) {
    const std::string value(size, 'v');
    for (const char* end : {"\n", "\r\n", ""}) {
      string_source in("T\nt(a int, b int)\n" + value + ",1" + end);
      table_reader reader(in);
      std::string title;
      ASSERT_EQ(reader.read_title(title), status());
      relation t;
      bool found = false;
      ASSERT_EQ(read_next(reader, t, found), status());
      EXPECT_TRUE(reader.at_end());
      ASSERT_EQ(rows_of(t), (row_list{{value, "1"}})) << size;
    }
  }
}

TEST(TableReader, AFailedReadIsNeverTakenForTheEndOfTheInput) {
  // The read fails in the middle of a table's rows, after a whole table, and
  // before the first line; the reader ends with read_failed, never as if the
  // input had ended.
  for (const char* text : {"T\nt(a int)\n1\n2", "T\nt(a int)\n1\n\n", ""}) {
    failing_source in(text, [] { return status::read_failed(); });
    table_reader reader(in);
    std::string title;
    status result = reader.read_title(title);
    relation t;
    bool found = true;
    while (result.ok() && found) result = read_next(reader, t, found);
    EXPECT_EQ(result, status::read_failed()) << text;
    EXPECT_TRUE(t.attrs().empty());
    EXPECT_EQ(t.row_count(), 0u);
  }
}

TEST(TableReader, OperatorInTellsAFailedReadFromAFailedAllocation) {
  // Through a stream, as the reader read it line by line: a buffer that
  // fails to read sets badbit; one that runs out of memory, failbit.
  class throwing_buffer : public std::streambuf {
   public:
    throwing_buffer(std::string text, bool memory) : text_(std::move(text)), memory_(memory) {
      setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

   protected:
    int_type underflow() override {
      if (memory_) throw std::bad_alloc();
      throw std::ios_base::failure("read");
    }

   private:
    std::string text_;
    bool memory_;
  };
  for (const char* text : {"t(a int)\n1\n2", "", "t(a int)\n"}) {
    for (bool memory : {false, true}) {
      throwing_buffer buffer(text, memory);
      std::istream in(&buffer);
      tabla t = make_table("old", {{"a", 0}}, {{"1"}});
      in >> t;
      EXPECT_EQ(in.bad(), !memory) << text;
      EXPECT_TRUE(in.fail()) << text;
      EXPECT_EQ(t.getattr_num(), 0);
    }
  }
}

TEST(TableReader, AcceptedHeaders) {
  struct {
    const char* header;
    const char* name;
    attr_list attrs;
    const char* rewritten;
  } cases[] = {
      {"t(a int)", "t", {{"a", 0}}, "t(a int)"},
      {"t(a char( 7))", "t", {{"a", 7}}, "t(a char(7))"},
      {"t(a char(\t\v\f\r 7))", "t", {{"a", 7}}, "t(a char(7))"},  // blanks atoi skips
      {"t(a char(+4))", "t", {{"a", 4}}, "t(a char(4))"},
      {"t(a char(007))", "t", {{"a", 7}}, "t(a char(7))"},
      {"t(a char(-3))", "t", {{"a", -3}}, "t(a char(-3))"},
      {"t(a char(0))", "t", {{"a", 0}}, "t(a int)"},
      {"t(a char(2147483647), b char(-2147483648))", "t",
       {{"a", 2147483647}, {"b", -2147483648}}, "t(a char(2147483647), b char(-2147483648))"},
      {"a,b, c(x int, y char(1))", "a,b, c", {{"x", 0}, {"y", 1}}, "a,b, c(x int, y char(1))"},
      {"(x int)", "", {{"x", 0}}, "(x int)"},
      {"t(a( int, b) char(2))", "t", {{"a(", 0}, {"b)", 2}}, "t(a( int, b) char(2))"},
  };
  for (const auto& c : cases) {
    string_source in(std::string(c.header) + "\n");
    relation t;
    bool found = false;
    table_reader reader(in);
    ASSERT_EQ(read_next(reader, t, found), status()) << c.header;
    EXPECT_EQ(t.name(), c.name);
    EXPECT_EQ(attrs_of(t), c.attrs) << c.header;
    EXPECT_EQ(written(t), std::string(c.rewritten) + "\n\n");
  }
}

TEST(TableReader, RejectedHeadersReportTheirLine) {
  const char* headers[] = {
      "t",                  "t a int",          "t(a int",           "t(a int) ",
      "t(a int))",          "t()",              "t(a)",              "t( int)",
      "t(a  int)",          "t(a int,b int)",   "t(a int,  b int)",  "t(a int, )",
      "t(a int,)",          "t(a integer)",     "t(a Int)",          "t(a char())",
      "t(a char(x))",       "t(a char(5 ))",    "t(a char(5)",       "t(a char 5)",
      "t(a char(5)x)",      "t(a char(+))",     "t(a char(+-5))",    "t(a char(99999999999))",
      "t(a char(-2147483649))", "t(a char(2147483648))", "t(a int, b)", "t(a varchar(5))",
      "(",                  ")",                "t(a int;b int)",
      "t(a int ",           "t(a int,xb int)",
  };
  for (const char* header : headers) {
    const std::string text = std::string("x(a int)\n1\n\n\n") + header + "\n1\n";
    string_source in(text);
    relation first, t;
    bool found = false;
    table_reader reader(in);
    ASSERT_EQ(read_next(reader, first, found), status());
    EXPECT_EQ(read_next(reader, t, found), status::bad_header(5)) << header;
    EXPECT_TRUE(t.attrs().empty());
    // Through a stream, the same header fails it.
    std::istringstream stream(text);
    tabla tf, tt;
    stream >> tf >> tt;
    EXPECT_TRUE(stream.fail()) << header;
    EXPECT_EQ(tt.getattr_num(), 0);
  }
}

TEST(TableReader, WritesATableWithoutAttributesAsNameAndParentheses) {
  EXPECT_EQ(written(tabla("t")), "t()\n\n");
}

TEST(TableReader, WriterStopsOnAFailedStream) {
  tabla t = make_table("t", {{"a", 0}}, {{"1"}});
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(out << t);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
