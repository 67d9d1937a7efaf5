#include "memory_budget.h"

#include <gtest/gtest.h>

#include <new>

#include "table_builder.h"

namespace {

TEST(MemoryBudget, RefusesWhatCannotFit) {
  EXPECT_GT(memory_budget(), std::uint64_t(1) << 20);
  EXPECT_NO_THROW(reserve_memory(1 << 20));
  EXPECT_THROW(reserve_memory(std::uint64_t(1) << 62), std::bad_alloc);
}

TEST(MemoryBudget, JoinTooLargeForTheMachineThrowsBeforeAllocating) {
  // 46,000 x 46,000 rows is within the row limit but needs about 17 GB, and
  // 3 more columns make it far more than any test machine has.
  tabla left("l"), right("r");
  for (const char* a : {"a", "b", "c"}) left.addattr(a, 0);
  for (const char* a : {"d", "e", "f"}) right.addattr(a, 0);
  for (int i = 0; i < 46000; ++i) {
    left.addsor({"1", "2", "3"});
    right.addsor({"4", "5", "6"});
  }
  if (memory_budget() > std::uint64_t(60) << 30) GTEST_SKIP() << "machine too large";
  EXPECT_THROW(left.join(right), std::bad_alloc);
  EXPECT_EQ(left.getname(), "l");  // the receiver is unchanged
  EXPECT_EQ(left.getsor_num(), 46000);
}

TEST(MemoryBudget, MoreRowsThanATableHoldsThrows) {
  tabla left = make_table("l", {{"a", 0}}, {});
  tabla right = make_table("r", {{"b", 0}}, {});
  for (int i = 0; i < 50000; ++i) {
    left.addsor({"1"});
    right.addsor({"2"});
  }
  EXPECT_THROW(left.join(right), std::bad_alloc);  // 2.5e9 rows > 2^31 - 1
}

}  // namespace
