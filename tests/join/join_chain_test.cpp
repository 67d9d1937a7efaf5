#include "join/join_chain.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/limits.h"
#include "io/string_io.h"
#include "table_builder.h"
#include "text/writer.h"

namespace natjoin {

namespace {

// A table of `rows` rows without attributes: joins of such tables reach the
// row limit without taking memory.
relation no_columns(int rows) {
  relation t("n");
  for (int r = 0; r < rows; ++r) t.append_values({});
  return t;
}

bool fits(const std::vector<const relation*>& tables) { return join_chain(tables).check().ok(); }

// A table of one attribute `name` holding 0 .. rows - 1 (or `value` in every
// row, if it is given).
relation numbers(const std::string& name, int rows, const char* value = nullptr) {
  relation t("t");
  t.add_attr(attr_head{name, 0});
  for (int r = 0; r < rows; ++r) t.append_values({value ? std::string(value) : std::to_string(r)});
  return t;
}

// The rows of the joined table as `chain` writes them, and the line that
// ends the table.
std::string written_rows(checked_chain& chain) {
  string_sink sink;
  block_writer writer(sink);
  EXPECT_TRUE(chain.write_table(writer).ok());
  EXPECT_TRUE(writer.flush().ok());
  return sink.text().substr(sink.text().find('\n') + 1);
}

// The joined table of `tables`, checked and built.
relation built(const std::vector<const relation*>& tables) {
  join_chain chain(tables);
  result<std::unique_ptr<checked_chain>> checked = chain.check();
  EXPECT_TRUE(checked.ok());
  return checked.ok() ? checked.value()->build() : relation();
}

// t1(a, c) and t2(a, b) of `rows` rows that all share one value of a, so
// that their join has rows^2 rows, and t3(b, c) of the rows given.
struct one_key_chain {
  relation t1 = make_relation("t1", {{"a", 0}, {"c", 0}}, {});
  relation t2 = make_relation("t2", {{"a", 0}, {"b", 0}}, {});
  relation t3;
  one_key_chain(int rows, const row_list& third)
      : t3(make_relation("t3", {{"b", 0}, {"c", 0}}, third)) {
    for (int i = 0; i < rows; ++i) {
      t1.append_values({"1", std::to_string(i)});
      t2.append_values({"1", std::to_string(i)});
    }
  }
};

TEST(JoinChain, RowLimitHoldsToTheRow) {
  // 46,340^2 = 2,147,395,600 rows is within the limit; 46,341^2 is not.
  relation a = no_columns(46340), b = no_columns(46340);
  relation c = no_columns(46341), d = no_columns(46341);
  EXPECT_TRUE(fits({&a, &b}));
  EXPECT_FALSE(fits({&c, &d}));
  EXPECT_EQ(join_chain({&c, &d}).check().failure(), status::no_memory());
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

TEST(JoinChain, OnlyTheRowLimitRefusesAJoin) {
  // 46,000^2 rows of 6 columns would take about 50 GB if held; natjoin never
  // holds them, and they are within the row limit.
  relation left = make_relation("l", {{"a", 0}, {"b", 0}, {"c", 0}}, {});
  relation right = make_relation("r", {{"d", 0}, {"e", 0}, {"f", 0}}, {});
  for (int i = 0; i < 46000; ++i) {
    left.append_values({"1", "2", "3"});
    right.append_values({"4", "5", "6"});
  }
  EXPECT_TRUE(fits({&left, &right}));
}

TEST(JoinChain, AnEmptyResultAfterALargeJoinVisitsNoRow) {
  // t1(a) x t2(b) has 46,340^2 rows, within the limit; t3(b) meets none of
  // them. Both are found from the sizes of groups, without a row visited.
  relation t1 = numbers("a", 46340), t2 = numbers("b", 46340), t3 = numbers("b", 1, "x");
  join_chain chain({&t1, &t2, &t3});
  result<std::unique_ptr<checked_chain>> checked = chain.check();
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(written_rows(*checked.value()), "\n");
  EXPECT_EQ(checked.value()->rows_visited(), 0u);
}

TEST(JoinChain, TheRowLimitRefusesALargeJoinWithoutVisitingIt) {
  // 46,341^2 rows in between are over the limit, whatever comes after.
  relation t1 = numbers("a", 46341), t2 = numbers("b", 46341), t3 = numbers("b", 1, "7");
  join_chain chain({&t1, &t2, &t3});
  EXPECT_EQ(chain.check().failure(), status::no_memory());
  EXPECT_EQ(chain.rows_visited(), 0u);
  // The same where the join in between is keyed: all rows share one key.
  one_key_chain keyed(46341, {{"x", "y"}});
  join_chain keyed_chain({&keyed.t1, &keyed.t2, &keyed.t3});
  EXPECT_EQ(keyed_chain.check().failure(), status::no_memory());
  EXPECT_EQ(keyed_chain.rows_visited(), 0u);
}

TEST(JoinChain, AKeyFromSeveralTablesVisitsOnlyTheRowsItCanMeet) {
  // t3's key comes from t1 (c) and t2 (b): its join is counted by visiting
  // the join before it, but only the rows of t1 and t2 that the semi-joins
  // with t3 leave, not the 10^8 rows of that join.
  one_key_chain none(10000, {{"x", "y"}});
  join_chain empty({&none.t1, &none.t2, &none.t3});
  result<std::unique_ptr<checked_chain>> checked_empty = empty.check();
  ASSERT_TRUE(checked_empty.ok());
  EXPECT_EQ(written_rows(*checked_empty.value()), "\n");
  EXPECT_EQ(checked_empty.value()->rows_visited(), 0u);

  one_key_chain one(10000, {{"5", "7"}, {"x", "y"}});
  join_chain found({&one.t1, &one.t2, &one.t3});
  result<std::unique_ptr<checked_chain>> checked_found = found.check();
  ASSERT_TRUE(checked_found.ok());
  EXPECT_EQ(written_rows(*checked_found.value()), "1, 7, 5\n\n");
  EXPECT_LE(checked_found.value()->rows_visited(), 10u);
}

TEST(JoinChain, DanglingRowsAreNeverVisited) {
  // A chain keyed on the table before: 100,000 rows of t1, of which one
  // reaches the result. Joining visits that one's rows, not the others.
  relation t1 = make_relation("t1", {{"a", 0}, {"b", 0}}, {});
  for (int i = 0; i < 100000; ++i) t1.append_values({std::to_string(i), std::to_string(i % 10)});
  relation t2 = make_relation("t2", {{"b", 0}, {"c", 0}}, {{"3", "x"}, {"4", "y"}});
  relation t3 = make_relation("t3", {{"c", 0}}, {{"x"}});
  relation t4 = make_relation("t4", {{"a", 0}}, {{"13"}, {"14"}});
  join_chain chain({&t1, &t2, &t3, &t4});
  result<std::unique_ptr<checked_chain>> checked = chain.check();
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(written_rows(*checked.value()), "13, 3, x\n\n");
  EXPECT_EQ(checked.value()->rows_visited(), 4u);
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
  const relation joined = built({&left, &right});
  EXPECT_EQ(joined.name(), "result");
  EXPECT_EQ(rows_of(joined), (row_list{{"a", "1", "2"}, {long_key, "3", "4"}, {"b", "5", "6"}}));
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
  EXPECT_TRUE(chain.check().ok());

  attr_list wide;
  std::vector<std::string> row;
  for (int i = 0; i < 20000; ++i) {
    wide.emplace_back(std::string("w").append(std::to_string(i)), i % 3);
    row.push_back(std::to_string(i));
  }
  relation left = make_relation("l", wide, {row});
  relation right = make_relation("r", wide, {row});
  const relation joined = built({&left, &right});
  EXPECT_EQ(joined.attrs().size(), 20000u);
  EXPECT_EQ(rows_of(joined), (row_list{row}));
}

}  // namespace

}  // namespace natjoin
