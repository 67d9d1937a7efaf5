#include "string_column.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> values_of(const string_column& c) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < c.size(); ++i) v.emplace_back(c[i]);
  return v;
}

using strings = std::vector<std::string>;

TEST(StringColumn, KeepsBytesExactly) {
  string_column c;
  const std::string nul("a\0b", 3);
  for (const std::string& v : {std::string(), std::string(" x "), nul, std::string(1 << 16, 'z')})
    c.push_back(v);
  EXPECT_EQ(values_of(c), (strings{"", " x ", nul, std::string(1 << 16, 'z')}));
}

TEST(StringColumn, CopiesAreIndependent) {
  string_column a;
  a.push_back("1");
  string_column b = a;
  b.push_back("2");
  a.push_back("3");
  EXPECT_EQ(values_of(a), (strings{"1", "3"}));
  EXPECT_EQ(values_of(b), (strings{"1", "2"}));
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(values_of(b), (strings{"1", "2"}));
}

TEST(StringColumn, GathersRepeatsAndCycles) {
  string_column src;
  for (const char* v : {"a", "b", "c"}) src.push_back(v);
  string_column rows, repeated, cycled;
  rows.assign_rows(src, {2, 0, 2});
  repeated.assign_repeated(src, 2);
  cycled.assign_cycled(src, 2);
  EXPECT_EQ(values_of(rows), (strings{"c", "a", "c"}));
  EXPECT_EQ(values_of(repeated), (strings{"a", "a", "b", "b", "c", "c"}));
  EXPECT_EQ(values_of(cycled), (strings{"a", "b", "c", "a", "b", "c"}));
  // Gathering from a column leaves it as it was, and the gathered copy can grow.
  rows.push_back("d");
  EXPECT_EQ(values_of(src), (strings{"a", "b", "c"}));
  EXPECT_EQ(values_of(rows), (strings{"c", "a", "c", "d"}));
}

TEST(StringColumn, RowSlicesReadRowsStoredOneAfterAnother) {
  auto pool = std::make_shared<string_pool>();
  string_column a, b;
  a.clear_as_row_slice(pool, 0, 2);
  b.clear_as_row_slice(pool, 1, 2);
  for (const char* line : {"x,y", ",", "p, q"}) {
    std::uint32_t first = pool->add_split(line, ',', 2);
    a.push_back_entry(first);
    b.push_back_entry(first + 1);
  }
  EXPECT_EQ(values_of(a), (strings{"x", "", "p"}));
  EXPECT_EQ(values_of(b), (strings{"y", "", " q"}));

  // A copy that grows puts an entry between the rows; the next row then no
  // longer follows the pattern, and every column still reads its own values.
  string_column c = a;
  c.push_back("z");
  std::uint32_t first = pool->add_split("m,n", ',', 2);
  a.push_back_entry(first);
  b.push_back_entry(first + 1);
  EXPECT_EQ(values_of(a), (strings{"x", "", "p", "m"}));
  EXPECT_EQ(values_of(b), (strings{"y", "", " q", "n"}));
  EXPECT_EQ(values_of(c), (strings{"x", "", "p", "z"}));
  // A line with the wrong number of pieces leaves the pool as it was.
  EXPECT_EQ(pool->add_split("1,2,3", ',', 2), string_pool::no_entry);
  EXPECT_EQ(pool->add_split("1", ',', 2), string_pool::no_entry);
  EXPECT_EQ(pool->add_split("", ',', 1), first + 2);  // right after "m" and "n"
  string_column gathered;
  gathered.assign_rows(b, {3, 0});
  EXPECT_EQ(values_of(gathered), (strings{"n", "y"}));
}

}  // namespace
