#include "text/reader.h"

#include <gtest/gtest.h>

#include <ios>
#include <new>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

#include "failing_io.h"
#include "io/string_io.h"
#include "tabla.h"
#include "table_builder.h"
#include "text/format.h"
#include "text/writer.h"

namespace natjoin {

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
  EXPECT_TRUE(write_relation(out, t).ok());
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

// A case of tests/data/header_cases.txt, the header lines shared with the
// Spark job's tests.
struct header_case {
  bool accepted;
  std::uint64_t line;
  std::string header, name, rewritten;
  attr_list attrs;
};

std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char e = field[++i];
    out += e == 't' ? '\t' : e == 'v' ? '\v' : e == 'f' ? '\f' : e == 'r' ? '\r' : e;
  }
  return out;
}

std::vector<header_case> header_cases() {
  std::ifstream file(NATJOIN_TEST_DATA_DIR "/header_cases.txt");
  EXPECT_TRUE(file.good()) << "tests/data/header_cases.txt cannot be read";
  std::vector<header_case> cases;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    header_case c;
    c.accepted = fields[0] == "accept";
    EXPECT_EQ(fields.size(), c.accepted ? 6u : 3u) << line;
    if (fields.size() != (c.accepted ? 6u : 3u)) continue;
    c.line = std::stoull(fields[1]);
    c.header = unescaped(fields[2]);
    if (c.accepted) {
      c.name = unescaped(fields[3]);
      for (std::size_t start = 0; start < fields[4].size();) {
        std::size_t bar = fields[4].find('|', start);
        if (bar == std::string::npos) bar = fields[4].size();
        const std::string attr = fields[4].substr(start, bar - start);
        const std::size_t eq = attr.rfind('=');
        c.attrs.emplace_back(attr.substr(0, eq), std::stoi(attr.substr(eq + 1)));
        start = bar + 1;
      }
      c.rewritten = unescaped(fields[5]);
    }
    cases.push_back(c);
  }
  return cases;
}

// The input of a case: a title, then empty lines up to the header's line,
// and the header.
std::string input_of(const header_case& c) {
  return "T\n" + std::string(c.line - 2, '\n') + c.header + "\n";
}

TEST(TableReader, AcceptedHeaders) {
  int accepted = 0;
  for (const header_case& c : header_cases()) {
    if (!c.accepted) continue;
    ++accepted;
    string_source in(input_of(c));
    table_reader reader(in);
    std::string title;
    ASSERT_EQ(reader.read_title(title), status());
    relation t;
    bool found = false;
    ASSERT_EQ(read_next(reader, t, found), status()) << c.header;
    EXPECT_EQ(t.name(), c.name);
    EXPECT_EQ(attrs_of(t), c.attrs) << c.header;
    EXPECT_EQ(written(t), c.rewritten + "\n\n");
  }
  EXPECT_GE(accepted, 10);  // the cases were read
}

TEST(TableReader, RejectedHeadersReportTheirLine) {
  int rejected = 0;
  for (const header_case& c : header_cases()) {
    if (c.accepted) continue;
    ++rejected;
    const std::string text = input_of(c);
    string_source in(text);
    table_reader reader(in);
    std::string title;
    ASSERT_EQ(reader.read_title(title), status());
    relation t;
    bool found = false;
    EXPECT_EQ(read_next(reader, t, found), status::bad_header(c.line)) << c.header;
    EXPECT_TRUE(t.attrs().empty());
    // Through a stream, the same header fails it.
    std::istringstream stream(text.substr(2));
    tabla tt;
    stream >> tt;
    EXPECT_TRUE(stream.fail()) << c.header;
    EXPECT_EQ(tt.getattr_num(), 0);
  }
  EXPECT_GE(rejected, 30);  // the cases were read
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

}  // namespace natjoin
