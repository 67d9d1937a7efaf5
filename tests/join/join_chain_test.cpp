#include "join/join_chain.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "base/memory_budget.h"
#include "table_builder.h"
#include "base/limits.h"

namespace {

// A table of `rows` rows without attributes: joins of such tables reach the
// row limit without taking memory.
tabla no_columns(int rows) {
  tabla t("n");
  for (int r = 0; r < rows; ++r) t.addsor({});
  return t;
}

bool fits(const std::vector<const tabla*>& tables,
          join_chain::last_join last = join_chain::last_join::written) {
  return join_chain(tables).fits(last);
}

TEST(JoinChain, RowLimitHoldsToTheRow) {
  // 46,340^2 = 2,147,395,600 rows is within the limit; 46,341^2 is not.
  tabla a = no_columns(46340), b = no_columns(46340);
  tabla c = no_columns(46341), d = no_columns(46341);
  EXPECT_TRUE(fits({&a, &b}));
  EXPECT_FALSE(fits({&c, &d}));
  // A join in the middle of the fold counts as well as the last one.
  tabla one = no_columns(1), two = no_columns(2);
  EXPECT_TRUE(fits({&a, &b, &one}));
  EXPECT_FALSE(fits({&a, &b, &two}));
  EXPECT_FALSE(fits({&c, &d, &one}));
  EXPECT_FALSE(fits({&one, &c, &d}));
}

TEST(JoinChain, KeyedJoinsAreCountedWhereTheirBoundIsTooLarge) {
  // The right side has a group of 50,000 rows. Where one left row matches
  // it, the join is small though its bound (50,000^2) is not; where every
  // left row does, it is too large.
  tabla right = make_table("r", {{"k", 0}}, {});
  tabla few = make_table("l", {{"k", 0}}, {});
  tabla all = make_table("l", {{"k", 0}}, {});
  for (int i = 0; i < 50000; ++i) {
    right.addsor({"x"});
    few.addsor({i == 0 ? "x" : std::to_string(i)});
    all.addsor({"x"});
  }
  EXPECT_TRUE(fits({&few, &right}));
  EXPECT_FALSE(fits({&all, &right}));
  // Counting stops at the first join that is too large, in the middle too.
  tabla one = make_table("o", {{"z", 0}}, {{"1"}});
  EXPECT_TRUE(fits({&few, &right, &one}));
  EXPECT_FALSE(fits({&all, &right, &one}));
}

TEST(JoinChain, LargeJoinsThatFitInMemoryAreAllowed) {
  // 25,000,000 rows of 2 columns take 200 MB if built: over the size that
  // is always allowed, so the machine's memory is asked, and it has that.
  tabla a = make_table("a", {{"a", 0}}, {}), b = make_table("b", {{"b", 0}}, {});
  for (int i = 0; i < 5000; ++i) {
    a.addsor({std::to_string(i)});
    b.addsor({std::to_string(i)});
  }
  ASSERT_GT(memory_budget(), std::uint64_t(1) << 30);
  EXPECT_TRUE(fits({&a, &b}, join_chain::last_join::built));
}

TEST(JoinChain, JoinsTooLargeForMemoryAreRefused) {
  // 46,000^2 rows are within the row limit, but with 6 columns would take
  // about 50 GB.
  tabla left("l"), right("r");
  for (const char* a : {"a", "b", "c"}) left.addattr(a, 0);
  for (const char* a : {"d", "e", "f"}) right.addattr(a, 0);
  for (int i = 0; i < 46000; ++i) {
    left.addsor({"1", "2", "3"});
    right.addsor({"4", "5", "6"});
  }
  if (memory_budget() > std::uint64_t(60) << 30) GTEST_SKIP() << "machine too large";
  EXPECT_FALSE(fits({&left, &right}));
  EXPECT_THROW(left.join(right), std::bad_alloc);
  EXPECT_EQ(left.getname(), "l");  // the receiver is unchanged
  EXPECT_EQ(left.getsor_num(), 46000);
}

TEST(JoinChain, KeysLongerThanARowOffsetOfTwoBytes) {
  // A joined row takes the values after a key of 70,000 bytes: where the
  // part begins no longer fits the short form, and the long one is used.
  const std::string long_key(70000, 'k');
  tabla left = make_table("l", {{"k", 0}}, {{"a"}, {long_key}, {"b"}});
  tabla right = make_table("r", {{"k", 0}, {"v", 0}, {"w", 0}},
                           {{"a", "1", "2"}, {long_key, "3", "4"}, {"c", "5", "6"}});
  left.join(right);
  EXPECT_EQ(rows_of(left), (row_list{{"a", "1", "2"}, {long_key, "3", "4"}}));
}

TEST(JoinChain, RowCapacity) {
  const std::uint64_t small = (std::uint64_t(64) << 20) - 1;
  EXPECT_EQ(row_capacity(0, 0), max_rows);
  EXPECT_EQ(row_capacity(8, 0), small / 8);
  EXPECT_EQ(row_capacity(8, std::uint64_t(1) << 40), max_rows);
  EXPECT_EQ(row_capacity(std::uint64_t(1) << 20, std::uint64_t(1) << 30), 1024u);
}

TEST(JoinChain, ManyTablesAndWideTablesPlanInLinearTime) {
  // Thousands of one-row tables, and tables of thousands of attributes: the
  // plan must not compare every attribute with every other.
  std::vector<tabla> tables;
  for (int i = 0; i < 5000; ++i)
    tables.push_back(make_table("t", {{std::string("a").append(std::to_string(i)), 0}},
                                {{std::to_string(i)}}));
  std::vector<const tabla*> parts;
  for (const tabla& t : tables) parts.push_back(&t);
  join_chain chain(parts);
  EXPECT_EQ(chain.attrs().size(), 5000u);
  EXPECT_TRUE(chain.fits(join_chain::last_join::written));

  attr_list wide;
  std::vector<std::string> row;
  for (int i = 0; i < 20000; ++i) {
    wide.emplace_back(std::string("w").append(std::to_string(i)), i % 3);
    row.push_back(std::to_string(i));
  }
  tabla left = make_table("l", wide, {row});
  tabla right = make_table("r", wide, {row});
  left.join(right);
  EXPECT_EQ(left.getattr_num(), 20000);
  EXPECT_EQ(rows_of(left), (row_list{row}));
}

}  // namespace
