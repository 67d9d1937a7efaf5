/*
 * Checks tabla through its public operations: building, looking up attributes, copying and the
 * natural join. Most tables come from make_table and are read back with rows_of, so the
 * expectations also rest on addattr, addsor and getsor. The join runs over a list of cases, each
 * with two input tables and the exact attributes and rows wanted, in order. Since join replaces
 * its left operand with the result, the cases look for the result in the left table and for
 * unchanged contents in the right one.
 */
#include "tabla.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_builder.h"

namespace natjoin {

namespace {

TEST(Tabla, StartsEmpty) {
  tabla unnamed, named("t");
  EXPECT_EQ(unnamed.getname(), "");
  EXPECT_EQ(named.getname(), "t");
  EXPECT_EQ(named.getattr_num(), 0);
  EXPECT_EQ(named.getsor_num(), 0);
  EXPECT_TRUE(named.attributes().empty());
}

TEST(Tabla, AddsorTakesOnlyRowsOfTheRightLength) {
  // Three attributes, so rows of two and four values are dropped without any error and the count
  // ends at 1. An empty string counts as a value, which is why the third row fits.
  tabla t = make_table("t", {{"a", 0}, {"b", 3}, {"c", 0}}, {});
  t.addsor({"1", "2"});
  t.addsor({"1", "2", "3", "4"});
  t.addsor({"1", "", " 3"});
  EXPECT_EQ(t.getsor_num(), 1);
  EXPECT_EQ(rows_of(t), (row_list{{"1", "", " 3"}}));
  // An index outside the rows, here one past the end and one below zero, gives an empty row
  // instead of failing.
  EXPECT_TRUE(t.getsor(1).empty());
  EXPECT_TRUE(t.getsor(-1).empty());

  tabla no_columns("n");
  // Without attributes the right length is zero: the empty row is counted and {"x"} is dropped.
  // getsor would give an empty row for a bad index too, so only the count shows that the row was
  // stored.
  no_columns.addsor({});
  no_columns.addsor({"x"});
  EXPECT_EQ(no_columns.getsor_num(), 1);
}

TEST(Tabla, IsattrMatchesNameAndWidth) {
  // The pair ("a", 0) stands at positions 0 and 3, and isattr gives the first. Asking for "b" with
  // width 0 gives -1, because the name alone is not enough.
  tabla t = make_table("t", {{"a", 0}, {"b", 5}, {"a", 7}, {"a", 0}}, {});
  EXPECT_EQ(t.isattr("a", 0), 0);
  EXPECT_EQ(t.isattr("a", 7), 2);
  EXPECT_EQ(t.isattr("b", 5), 1);
  EXPECT_EQ(t.isattr("b", 0), -1);
  EXPECT_EQ(t.isattr("c", 0), -1);
  EXPECT_EQ(t.getattr_num(), 4);
  EXPECT_EQ(t.attributes(), (attr_list{{"a", 0}, {"b", 5}, {"a", 7}, {"a", 0}}));
}

TEST(Tabla, AssignmentCopiesEverythingAndStaysIndependent) {
  tabla src = make_table("src", {{"a", 0}, {"b", 2}}, {{"1", "x"}, {"2", "y"}});
  tabla dst = make_table("dst", {{"z", 0}}, {{"9"}});
  // The target already has another column and a row; neither may survive the assignment.
  dst = src;
  EXPECT_EQ(dst.getname(), "src");
  EXPECT_EQ(dst.attributes(), src.attributes());
  EXPECT_EQ(rows_of(dst), (row_list{{"1", "x"}, {"2", "y"}}));
  // Growing the copy must not show in the source, even if the two share storage after the
  // assignment.
  dst.addsor({"3", "z"});
  EXPECT_EQ(src.getsor_num(), 2);
  EXPECT_EQ(rows_of(src), (row_list{{"1", "x"}, {"2", "y"}}));
}

// One join with its expected outcome. Rows are compared in order, so result_rows must list them by
// left row first and, within one left row, by right row. Width 0 means int, a positive width char
// of that length.
struct join_case {
  const char* what;
  attr_list left_attrs;
  row_list left_rows;
  attr_list right_attrs;
  row_list right_rows;
  attr_list result_attrs;
  row_list result_rows;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// join_case; a failing case then prints its description.
void PrintTo(const join_case& c, std::ostream* os) { *os << c.what; }

class JoinTest : public testing::TestWithParam<join_case> {};

TEST_P(JoinTest, GivesTheNaturalJoin) {
  const join_case& c = GetParam();
  tabla left = make_table("left", c.left_attrs, c.left_rows);
  tabla right = make_table("right", c.right_attrs, c.right_rows);
  left.join(right);
  EXPECT_EQ(left.getname(), "result");
  EXPECT_EQ(left.attributes(), c.result_attrs);
  EXPECT_EQ(left.getattr_num(), static_cast<int>(c.result_attrs.size()));
  EXPECT_EQ(rows_of(left), c.result_rows);
  // The right table is left as it was.
  EXPECT_EQ(right.getname(), "right");
  EXPECT_EQ(rows_of(right), c.right_rows);
}

// In the first case the left row {"1", "2"} meets the right rows x and z, in that order, while
// {"5", "6"} meets none and disappears. With all attributes shared, two equal left rows times two
// equal right rows give four.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinTest,
    testing::Values(
        join_case{"shared attribute at different positions, several right matches in order",
                  {{"a", 0}, {"b", 0}}, {{"1", "2"}, {"3", "4"}, {"5", "6"}},
                  {{"c", 4}, {"a", 0}}, {{"x", "1"}, {"y", "3"}, {"z", "1"}},
                  {{"a", 0}, {"b", 0}, {"c", 4}},
                  {{"1", "2", "x"}, {"1", "2", "z"}, {"3", "4", "y"}}},
        join_case{"same name, int and char: not shared, Cartesian product",
                  {{"a", 0}}, {{"1"}, {"2"}},
                  {{"a", 5}}, {{"1"}, {"3"}},
                  {{"a", 0}, {"a", 5}},
                  {{"1", "1"}, {"1", "3"}, {"2", "1"}, {"2", "3"}}},
        join_case{"same name, char(5) and char(6): not shared",
                  {{"a", 5}}, {{"x"}},
                  {{"a", 6}, {"b", 0}}, {{"y", "1"}},
                  {{"a", 5}, {"a", 6}, {"b", 0}}, {{"x", "y", "1"}}},
        join_case{"all attributes shared: duplicates kept, no new columns",
                  {{"a", 0}, {"b", 1}}, {{"1", "x"}, {"2", "y"}, {"1", "x"}},
                  {{"b", 1}, {"a", 0}}, {{"x", "1"}, {"x", "1"}, {"z", "2"}},
                  {{"a", 0}, {"b", 1}},
                  {{"1", "x"}, {"1", "x"}, {"1", "x"}, {"1", "x"}}},
        join_case{"values compare as exact strings",
                  {{"k", 0}, {"v", 0}}, {{"2", "a"}, {" 2", "b"}, {"", "c"}},
                  {{"k", 0}, {"w", 0}}, {{"02", "x"}, {"2", "y"}, {"", "z"}, {"2 ", "q"}},
                  {{"k", 0}, {"v", 0}, {"w", 0}}, {{"2", "a", "y"}, {"", "c", "z"}}},
        join_case{"two shared attributes, both must agree",
                  {{"a", 0}, {"b", 0}, {"c", 0}}, {{"1", "1", "p"}, {"1", "2", "q"}},
                  {{"b", 0}, {"d", 0}, {"a", 0}}, {{"2", "r", "1"}, {"1", "s", "2"}},
                  {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}, {{"1", "2", "q", "r"}}},
        join_case{"right attribute twice: both copies must match the left one",
                  {{"a", 0}}, {{"1"}, {"2"}},
                  {{"a", 0}, {"a", 0}, {"b", 0}}, {{"1", "1", "x"}, {"2", "1", "y"}},
                  {{"a", 0}, {"b", 0}}, {{"1", "x"}}},
        join_case{"left attribute twice: its first copy is compared, both are kept",
                  {{"a", 0}, {"a", 0}}, {{"1", "2"}, {"2", "1"}},
                  {{"a", 0}, {"b", 0}}, {{"1", "x"}},
                  {{"a", 0}, {"a", 0}, {"b", 0}}, {{"1", "2", "x"}}},
        join_case{"empty right table", {{"a", 0}}, {{"1"}}, {{"a", 0}, {"b", 0}}, {},
                  {{"a", 0}, {"b", 0}}, {}},
        join_case{"empty left table", {{"a", 0}}, {}, {{"a", 0}, {"b", 0}}, {{"1", "2"}},
                  {{"a", 0}, {"b", 0}}, {}},
        join_case{"Cartesian product, left rows outside",
                  {{"a", 0}}, {{"1"}, {"2"}},
                  {{"b", 0}, {"c", 0}}, {{"x", "p"}, {"y", "q"}, {"z", "r"}},
                  {{"a", 0}, {"b", 0}, {"c", 0}},
                  {{"1", "x", "p"}, {"1", "y", "q"}, {"1", "z", "r"},
                   {"2", "x", "p"}, {"2", "y", "q"}, {"2", "z", "r"}}},
        join_case{"Cartesian product with an empty side", {{"a", 0}}, {{"1"}},
                  {{"b", 0}}, {}, {{"a", 0}, {"b", 0}}, {}}));

TEST(Tabla, JoinedTableCanGrowAndJoinAgain) {
  tabla acc = make_table("t1", {{"a", 0}, {"b", 0}}, {{"1", "x"}, {"2", "y"}});
  // The product has four rows: 1,x and 2,y, each with p and then q. The next join keeps the two
  // where a is 2.
  acc.join(make_table("t2", {{"c", 0}}, {{"p"}, {"q"}}));
  // The third table shares only the first table's attribute.
  acc.join(make_table("t3", {{"a", 0}, {"d", 0}}, {{"2", "z"}}));
  EXPECT_EQ(acc.attributes(), (attr_list{{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}));
  EXPECT_EQ(rows_of(acc), (row_list{{"2", "y", "p", "z"}, {"2", "y", "q", "z"}}));
  // Four values, one for each attribute of the joined table; the row lands at index 2, after the
  // two joined ones.
  acc.addsor({"3", "w", "r", "v"});
  EXPECT_EQ(acc.getsor(2), (std::vector<std::string>{"3", "w", "r", "v"}));
}

}  // namespace

}  // namespace natjoin
