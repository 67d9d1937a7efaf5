#include "join/join_chain.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "base/limits.h"
#include "table_builder.h"

namespace {

// A table of `rows` rows without attributes: joins of such tables reach the
// row limit without taking memory.
relation no_columns(int rows) {
  relation t("n");
  for (int r = 0; r < rows; ++r) t.append_values({});
  return t;
}

// Budgets of memory, fixed, so that no test depends on the machine.
std::uint64_t one_gib() { return std::uint64_t(1) << 30; }
std::uint64_t nothing() { return 0; }

bool fits(const std::vector<const relation*>& tables, last_join last = last_join::written,
          budget_source budget = one_gib) {
  return join_chain(tables).check(last, budget).ok();
}

TEST(JoinChain, RowLimitHoldsToTheRow) {
  // 46,340^2 = 2,147,395,600 rows is within the limit; 46,341^2 is not.
  relation a = no_columns(46340), b = no_columns(46340);
  relation c = no_columns(46341), d = no_columns(46341);
  EXPECT_TRUE(fits({&a, &b}));
  EXPECT_FALSE(fits({&c, &d}));
  EXPECT_EQ(join_chain({&c, &d}).check(last_join::written, one_gib), status::no_memory());
  // A join in the middle of the fold counts as well as the last one.
  relation one = no_columns(1), two = no_columns(2);
  EXPECT_TRUE(fits({&a, &b, &one}));
  EXPECT_FALSE(fits({&a, &b, &two}));
  EXPECT_FALSE(fits({&c, &d, &one}));
  EXPECT_FALSE(fits({&one, &c, &d}));
}

TEST(JoinChain, KeyedJoinsAreCountedWhereTheirBoundIsTooLarge) {
  // The right side has a group of 50,000 rows. Where one left row matches
  // it, the join is small though its bound (50,000^2) is not; where every
  // left row does, it is too large.
  relation right = make_relation("r", {{"k", 0}}, {});
  relation few = make_relation("l", {{"k", 0}}, {});
  relation all = make_relation("l", {{"k", 0}}, {});
  for (int i = 0; i < 50000; ++i) {
    right.append_values({"x"});
    few.append_values({i == 0 ? "x" : std::to_string(i)});
    all.append_values({"x"});
  }
  EXPECT_TRUE(fits({&few, &right}));
  EXPECT_FALSE(fits({&all, &right}));
  // Counting stops at the first join that is too large, in the middle too.
  relation one = make_relation("o", {{"z", 0}}, {{"1"}});
  EXPECT_TRUE(fits({&few, &right, &one}));
  EXPECT_FALSE(fits({&all, &right, &one}));
}

TEST(JoinChain, AFirstTableThatSharesNothingIsCountedOnce) {
  // 1,000 x 300 rows, then a table whose 10,000 rows all match one row of
  // the second: 10,000,000 rows, which fit, though their bound is over the
  // row limit. The first table's rows are counted by multiplying, each once.
  relation first = make_relation("t", {{"a", 0}}, {});
  relation second = make_relation("u", {{"k", 0}}, {});
  relation third = make_relation("v", {{"k", 0}}, {});
  for (int i = 0; i < 1000; ++i) first.append_values({std::to_string(i)});
  for (int i = 0; i < 300; ++i) second.append_values({std::to_string(i)});
  for (int i = 0; i < 10000; ++i) third.append_values({"7"});
  EXPECT_TRUE(fits({&first, &second, &third}));
}

TEST(JoinChain, LargeJoinsAreCheckedAgainstTheBudget) {
  // 25,000,000 rows of 2 columns take 200 MB if built: over the size that
  // is always allowed, so the budget is asked; 1 GiB holds them, nothing
  // does not.
  relation a = make_relation("a", {{"a", 0}}, {}), b = make_relation("b", {{"b", 0}}, {});
  for (int i = 0; i < 5000; ++i) {
    a.append_values({std::to_string(i)});
    b.append_values({std::to_string(i)});
  }
  EXPECT_TRUE(fits({&a, &b}, last_join::built, one_gib));
  EXPECT_FALSE(fits({&a, &b}, last_join::built, nothing));
}

TEST(JoinChain, JoinsTooLargeForMemoryAreRefused) {
  // 46,000^2 rows are within the row limit, but with 6 columns would take
  // about 50 GB.
  relation left = make_relation("l", {{"a", 0}, {"b", 0}, {"c", 0}}, {});
  relation right = make_relation("r", {{"d", 0}, {"e", 0}, {"f", 0}}, {});
  for (int i = 0; i < 46000; ++i) {
    left.append_values({"1", "2", "3"});
    right.append_values({"4", "5", "6"});
  }
  EXPECT_FALSE(fits({&left, &right}, last_join::written, one_gib));
  EXPECT_FALSE(fits({&left, &right}, last_join::built, one_gib));
}

TEST(JoinChain, TablaJoinThatDoesNotFitThrowsAndLeavesTheTable) {
  // The face's signature leaves no other way: a join over the row limit
  // throws std::bad_alloc, and the receiver is as it was.
  tabla left("l"), right("r");
  for (int i = 0; i < 46341; ++i) {
    left.addsor({});
    right.addsor({});
  }
  EXPECT_THROW(left.join(right), std::bad_alloc);
  EXPECT_EQ(left.getname(), "l");
  EXPECT_EQ(left.getsor_num(), 46341);
}

TEST(JoinChain, KeysLongerThanARowOffsetOfTwoBytes) {
  // A joined row takes the values after a key of 70,000 bytes: where the
  // part begins no longer fits the short form, and the long one is used,
  // for the rows before it too (the second of them does not start the text).
  const std::string long_key(70000, 'k');
  relation left = make_relation("l", {{"k", 0}}, {{"a"}, {long_key}, {"b"}});
  relation right = make_relation(
      "r", {{"k", 0}, {"v", 0}, {"w", 0}},
      {{"a", "1", "2"}, {"b", "5", "6"}, {long_key, "3", "4"}, {"c", "7", "8"}});
  const relation joined = join_chain({&left, &right}).build();
  EXPECT_EQ(joined.name(), "result");
  EXPECT_EQ(rows_of(joined), (row_list{{"a", "1", "2"}, {long_key, "3", "4"}, {"b", "5", "6"}}));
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
  std::vector<relation> tables;
  for (int i = 0; i < 5000; ++i)
    tables.push_back(make_relation("t", {{std::string("a").append(std::to_string(i)), 0}},
                                   {{std::to_string(i)}}));
  std::vector<const relation*> parts;
  for (const relation& t : tables) parts.push_back(&t);
  join_chain chain(parts);
  EXPECT_EQ(chain.attrs().size(), 5000u);
  EXPECT_TRUE(chain.check(last_join::written, nothing).ok());

  attr_list wide;
  std::vector<std::string> row;
  for (int i = 0; i < 20000; ++i) {
    wide.emplace_back(std::string("w").append(std::to_string(i)), i % 3);
    row.push_back(std::to_string(i));
  }
  relation left = make_relation("l", wide, {row});
  relation right = make_relation("r", wide, {row});
  const relation joined = join_chain({&left, &right}).build();
  EXPECT_EQ(joined.attrs().size(), 20000u);
  EXPECT_EQ(rows_of(joined), (row_list{row}));
}

}  // namespace
