#include "base/pod_array.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/offset_array.h"

namespace natjoin {

namespace {

TEST(PodArray, KeepsItsValuesAsItGrowsIntoMappedBlocksAndIsCopied) {
  // 3 million values: the block passes from malloc to a mapping of its own
  // (4 MiB and more) and is then remapped as it grows.
  pod_array<std::uint32_t> a;
  for (std::uint32_t i = 0; i < 3000000; ++i) a.push_back(i * 7);
  pod_array<std::uint32_t> copy = a;
  a.truncate(10);
  for (std::uint32_t i = 0; i < 3000000; i += 99991) ASSERT_EQ(copy[i], i * 7) << i;
  EXPECT_EQ(copy.size(), 3000000u);
  EXPECT_EQ(a.size(), 10u);
  EXPECT_EQ(a[9], 63u);
}

TEST(OffsetArray, WidensWhenAnOffsetOutgrows32Bits) {
  offset_array offsets;
  offsets.push_back(5);
  offsets.push_back(0xFFFFFFFFull);
  offsets.push_back(0x100000000ull);  // from here on 64 bits wide
  offsets.push_back(7);
  ASSERT_EQ(offsets.size(), 4u);
  EXPECT_EQ(offsets[0], 5u);
  EXPECT_EQ(offsets[1], 0xFFFFFFFFull);
  EXPECT_EQ(offsets[2], 0x100000000ull);
  EXPECT_EQ(offsets[3], 7u);
  offsets.truncate(1);
  EXPECT_EQ(offsets.size(), 1u);
  EXPECT_EQ(offsets[0], 5u);
}

}  // namespace

}  // namespace natjoin
