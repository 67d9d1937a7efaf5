#include "join/fold_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "join/hand_links.h"
#include "table_builder.h"

namespace natjoin {

namespace {

// Seven tables whose keys each come from one earlier table, jumping about
// the tree they form:
//
//   t0(a)     1, 1, 2, 3
//   t1(a, b)  1 x, 2 x, 2 y, 4 z     keyed on t0 by a
//   t2(b, c)  x p, x q, y p          keyed on t1 by b: x is many to many
//   t3(a, d)  1 m, 1 n, 2 m, 3 m     keyed on t0 by a, back at the root
//   t4(c, e)  p 1, p 2, p 3, q 1     keyed on t2 by c, at the far end
//   t5(f)     u, v                   keyed on nothing: a product
//   t6(d, g)  n 1, n 2, z 3          keyed on t3 by d: m and z meet nothing
//
// The joins of t0 .. t1, t0 .. t2, and so on, have:
//   t1:  a=1: 2 rows of t0 x 1 of t1 = 2; a=2: 1 x 2 = 2; a=3: 0      =  4
//   t2:  each (.., x) meets 2 rows, (.., y) 1: the 4 rows give 2*2 + 2 + 1  =  7
//   t3:  a=1: 2*2 rows so far x 2 of t3 = 8; a=2: 3 x 1 = 3            = 11
//   t4:  c=p meets 3 rows, c=q 1, so x gives 4 and y 3:
//        a=1: 2 x 4 x 2 = 16; a=2: (4 + 3) x 1 = 7                      = 23
//   t5:  23 x 2                                                          = 46
//   t6:  only t3's 1 n meets, twice: a=1: 2 x 4 x 1 x 2 = 16; x 2 of t5  = 32
struct tree_fold {
  relation t0 = make_relation("t0", {{"a", 0}}, {{"1"}, {"1"}, {"2"}, {"3"}});
  relation t1 = make_relation("t1", {{"a", 0}, {"b", 0}},
                              {{"1", "x"}, {"2", "x"}, {"2", "y"}, {"4", "z"}});
  relation t2 = make_relation("t2", {{"b", 0}, {"c", 0}}, {{"x", "p"}, {"x", "q"}, {"y", "p"}});
  relation t3 = make_relation("t3", {{"a", 0}, {"d", 0}},
                              {{"1", "m"}, {"1", "n"}, {"2", "m"}, {"3", "m"}});
  relation t4 = make_relation("t4", {{"c", 0}, {"e", 0}},
                              {{"p", "1"}, {"p", "2"}, {"p", "3"}, {"q", "1"}});
  relation t5 = make_relation("t5", {{"f", 0}}, {{"u"}, {"v"}});
  relation t6 = make_relation("t6", {{"d", 0}, {"g", 0}}, {{"n", "1"}, {"n", "2"}, {"z", "3"}});
  hand_links h{7};

  tree_fold() {
    h.link(1, t1, {0}, 0, t0, {0});
    h.link(2, t2, {0}, 1, t1, {1});
    h.link(3, t3, {0}, 0, t0, {0});
    h.link(4, t4, {0}, 2, t2, {1});
    h.link(6, t6, {0}, 3, t3, {1});
  }

  std::vector<std::size_t> sizes() const {
    return {t0.row_count(), t1.row_count(), t2.row_count(), t3.row_count(),
            t4.row_count(), t5.row_count(), t6.row_count()};
  }

  // The counts fold_counter gives for tables 1 .. 6 under `limit`.
  std::vector<std::uint64_t> counts(std::uint64_t limit) const {
    fold_counter counter(sizes(), limit);
    std::vector<std::uint64_t> got;
    for (std::size_t t = 1; t < 7; ++t) got.push_back(counter.add(h.links[t]));
    return got;
  }
};

TEST(FoldCounter, CountsEachJoinOfATreeOfKeys) {
  const tree_fold fold;
  EXPECT_EQ(fold.counts(1000), (std::vector<std::uint64_t>{4, 7, 11, 23, 46, 32}));
}

TEST(FoldCounter, CountsAboveTheLimitComeBackAsLimitPlusOne) {
  const tree_fold fold;
  // Past the limit at t5, within it again at t6: a count held at the cap
  // comes back down, exact, where a table drops rows.
  EXPECT_EQ(fold.counts(40), (std::vector<std::uint64_t>{4, 7, 11, 23, 41, 32}));
  // 11 is exactly limit + 1.
  EXPECT_EQ(fold.counts(10), (std::vector<std::uint64_t>{4, 7, 11, 11, 11, 11}));
}

TEST(FoldCounter, AJoinWithoutRowsLeavesEveryLaterOneEmpty) {
  // t1 meets no row of t0: that join is empty, and so is every join after
  // it, whether its table is a product (t2) or keyed on t0 (t3) or t1 (t4).
  const relation t0 = make_relation("t0", {{"a", 0}}, {{"1"}, {"2"}});
  const relation t1 = make_relation("t1", {{"a", 0}, {"b", 0}}, {{"3", "x"}, {"3", "y"}});
  const relation t2 = make_relation("t2", {{"c", 0}}, {{"u"}, {"v"}});
  const relation t3 = make_relation("t3", {{"a", 0}}, {{"1"}, {"2"}});
  const relation t4 = make_relation("t4", {{"b", 0}}, {{"x"}, {"y"}});
  hand_links h(5);
  h.link(1, t1, {0}, 0, t0, {0});
  h.link(3, t3, {0}, 0, t0, {0});
  h.link(4, t4, {0}, 1, t1, {1});
  fold_counter counter({2, 2, 2, 2, 2}, 1000);
  for (std::size_t t = 1; t < 5; ++t) EXPECT_EQ(counter.add(h.links[t]), 0u) << t;
}

// A table of `rows` rows of two attributes, `a` and `b`, 1 in every row.
relation ones(const char* a, const char* b, std::size_t rows) {
  relation t = make_relation("t", {{a, 0}, {b, 0}}, {});
  for (std::size_t r = 0; r < rows; ++r) t.append_values({"1", "1"});
  return t;
}

TEST(FoldCounter, CountsPastTheLimitStayThere) {
  // Every row meets every row: t0(a) of one row, then below it t1(a, b)
  // and t3(a, d) of 2^16 rows, below t1 t2(b, c) of 2^16 and below t3
  // t4(d, e) of 2^17, and t5(a, f) of one row below t0 again. Under the
  // highest limit, 2^32 - 1: t1 gives 2^16 rows and every join from t2 on
  // 2^32 or more. Adding t5 moves the root back to t0, whose weights are
  // then found from t1's (2^16 rows, each 2^16 ways below it) and t3's
  // (2^16 rows, each 2^17): sums of 2^32 and 2^33, both held at the cap,
  // 2^32, whose product, 2^64, is one past what 64 bits hold.
  constexpr std::uint64_t limit = (std::uint64_t(1) << 32) - 1;
  const relation t0 = make_relation("t0", {{"a", 0}}, {{"1"}});
  const relation t1 = ones("a", "b", 1 << 16), t2 = ones("b", "c", 1 << 16);
  const relation t3 = ones("a", "d", 1 << 16), t4 = ones("d", "e", 1 << 17);
  const relation t5 = ones("a", "f", 1);
  hand_links h(6);
  h.link(1, t1, {0}, 0, t0, {0});
  h.link(2, t2, {0}, 1, t1, {1});
  h.link(3, t3, {0}, 0, t0, {0});
  h.link(4, t4, {0}, 3, t3, {1});
  h.link(5, t5, {0}, 0, t0, {0});
  fold_counter counter({1, 1 << 16, 1 << 16, 1 << 16, 1 << 17, 1}, limit);
  const std::uint64_t expected[] = {1 << 16, limit + 1, limit + 1, limit + 1, limit + 1};
  for (std::size_t t = 1; t < 6; ++t) EXPECT_EQ(counter.add(h.links[t]), expected[t - 1]) << t;
}

}  // namespace

}  // namespace natjoin
