#include "join/semi_join.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "join/hand_links.h"
#include "table_builder.h"

namespace natjoin {

namespace {

using row_numbers = std::vector<std::uint32_t>;

// The live rows of table t.
row_numbers live_of(const live_rows& live, std::size_t t, std::size_t rows) {
  row_numbers kept;
  for (std::uint32_t r = 0; r < rows; ++r)
    if (live.live(t, r)) kept.push_back(r);
  return kept;
}

// Four tables, the key of t2 from two of them:
//
//   t0(a, b)  0: 1 x   1: 2 y   2: 5 z   3: 4 x
//   t1(a, c)  0: 1 p   1: 2 q   2: 2 r   3: 4 s   4: 5 p   keyed on t0 by a
//   t2(b, c)  0: x p   1: y r   2: w q                     keyed on t0 by b, t1 by c
//   t3(c, d)  0: p 1   1: r 2   2: s 3                     keyed on t1 by c
//
// Every row of t0 meets a row of t1, and every row of t3 one of t1; their
// join, (1 x p 1) and (2 y r 2), takes rows 0 and 1 of t0 and 0 and 2 of t1.
struct four_tables {
  relation t0 = make_relation("t0", {{"a", 0}, {"b", 0}},
                              {{"1", "x"}, {"2", "y"}, {"5", "z"}, {"4", "x"}});
  relation t1 = make_relation("t1", {{"a", 0}, {"c", 0}},
                              {{"1", "p"}, {"2", "q"}, {"2", "r"}, {"4", "s"}, {"5", "p"}});
  relation t2 = make_relation("t2", {{"b", 0}, {"c", 0}}, {{"x", "p"}, {"y", "r"}, {"w", "q"}});
  relation t3 = make_relation("t3", {{"c", 0}, {"d", 0}}, {{"p", "1"}, {"r", "2"}, {"s", "3"}});
  hand_links h{4};

  four_tables() {
    h.link(1, t1, {0}, 0, t0, {0});
    h.link(2, t2, {0}, 0, t0, {1});
    h.link(2, t2, {1}, 1, t1, {1});
    h.link(3, t3, {0}, 1, t1, {1});
  }
};

TEST(ReduceToJoined, DropsTheRowsThatMeetNoLiveRowFromTheLastTableBack) {
  // Up to t1: every row of t0 meets one of t1, and nothing goes.
  //
  // Up to t2: t2 has no b = z, so t0's row 2 goes, and no c = s, so t1's
  // row 3 goes (its c = q meets row 2 of t2). Then t0's row 3, a = 4, meets
  // only that row of t1, and goes too.
  //
  // Up to t3: t3 has no c = q, so t1's row 1 goes first; the rest as up to
  // t2. t1's row 4, a = 5, stays: its only row of t0 is gone, but the loops
  // from t0's live rows never reach it.
  const struct {
    std::size_t last;
    row_numbers t0, t1;
  } cases[] = {
      {1, {0, 1, 2, 3}, {0, 1, 2, 3, 4}},
      {2, {0, 1}, {0, 1, 2, 4}},
      {3, {0, 1}, {0, 2, 4}},
  };
  for (const auto& c : cases) {
    const four_tables f;
    live_rows live({4, 5, 3, 3});
    reduce_to_joined(f.h.links, c.last, live);
    EXPECT_EQ(live_of(live, 0, 4), c.t0) << "up to t" << c.last;
    EXPECT_EQ(live_of(live, 1, 5), c.t1) << "up to t" << c.last;
    EXPECT_EQ(live.count(0), c.t0.size()) << "up to t" << c.last;
    EXPECT_EQ(live.count(1), c.t1.size()) << "up to t" << c.last;
    // A table's own rows are dropped only as a source of a later one.
    EXPECT_EQ(live.count(2), 3u);
    EXPECT_EQ(live.count(3), 3u);
    EXPECT_EQ(live.first_empty(), 4u);
  }
}

TEST(ReduceToJoined, PassesOverTheLinksOfAFirstTableNotTrackedByFlags) {
  // As up to t3 above, but t0's rows are not kept track of: t1 loses the
  // same rows, and t0 none.
  const four_tables f;
  live_rows live({4, 5, 3, 3}, false);
  EXPECT_FALSE(live.tracks(0));
  reduce_to_joined(f.h.links, 3, live);
  EXPECT_EQ(live.count(0), 4u);
  EXPECT_EQ(live_of(live, 1, 5), (row_numbers{0, 2, 4}));
  EXPECT_EQ(live.first_empty(), 4u);
}

TEST(ReduceToJoined, ATableThatMeetsNothingEmptiesItsSource) {
  // t3 of the four tables, but with c values that no row of t1 has: every
  // row of t1 goes, and the join is empty from t1 on. The reduction stops
  // there: t0's rows, which then meet none of t1, are left as they are.
  four_tables f;
  const relation t3 = make_relation("t3", {{"c", 0}, {"d", 0}}, {{"o", "1"}, {"t", "2"}});
  hand_links h(4);
  h.link(1, f.t1, {0}, 0, f.t0, {0});
  h.link(2, f.t2, {0}, 0, f.t0, {1});
  h.link(2, f.t2, {1}, 1, f.t1, {1});
  h.link(3, t3, {0}, 1, f.t1, {1});
  live_rows live({4, 5, 3, 2});
  reduce_to_joined(h.links, 3, live);
  EXPECT_EQ(live.count(1), 0u);
  EXPECT_EQ(live.first_empty(), 1u);
  EXPECT_EQ(live.count(0), 4u);
}

TEST(LiveRows, CountsEachRowOnceAndTellsTheFirstEmptyTable) {
  live_rows live({2, 3, 0, 1});
  EXPECT_EQ(live.first_empty(), 2u);  // a table of no rows is empty from the start
  live.drop(1, 2);
  live.drop(1, 2);
  EXPECT_EQ(live.count(1), 2u);
  EXPECT_FALSE(live.live(1, 2));
  EXPECT_TRUE(live.live(1, 1));
  live.drop(0, 0);
  live.drop(0, 1);
  EXPECT_EQ(live.count(0), 0u);
  EXPECT_EQ(live.first_empty(), 0u);
  live.drop(3, 0);
  EXPECT_EQ(live.first_empty(), 0u);  // the first, not the last, to empty
}

}  // namespace

}  // namespace natjoin
