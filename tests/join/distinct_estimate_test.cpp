#include "join/distinct_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace natjoin {

namespace {

// A well-mixed hash of `i`, as a keyed hash of distinct keys gives.
std::uint64_t mixed(std::uint64_t i) {
  std::uint64_t z = i * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E5ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

TEST(DistinctEstimate, CountsDistinctHashesWithinAFewHundredths) {
  // Each count told within 5 %, or within 2 where it is small; the hashes
  // added again and again change nothing.
  for (std::uint64_t n : {0ULL, 1ULL, 7ULL, 100ULL, 3000ULL, 12000ULL, 50000ULL, 1000000ULL}) {
    SCOPED_TRACE(n);
    distinct_estimate once, thrice;
    for (std::uint64_t i = 0; i < n; ++i) once.add(mixed(i));
    for (int round = 0; round < 3; ++round)
      for (std::uint64_t i = 0; i < n; ++i) thrice.add(mixed(i));
    const double want = static_cast<double>(n);
    EXPECT_LE(std::abs(static_cast<double>(once.count()) - want), std::max(2.0, want * 0.05));
    EXPECT_EQ(thrice.count(), once.count());
  }
}

TEST(DistinctEstimate, MergedEstimatesCountAsOne) {
  // Hashes added in three estimates apart, some in two of them: merged,
  // the estimate of all added to one.
  distinct_estimate all, a, b, c;
  for (std::uint64_t i = 0; i < 90000; ++i) {
    all.add(mixed(i));
    (i % 3 == 0 ? a : i % 3 == 1 ? b : c).add(mixed(i));
    if (i % 7 == 0) c.add(mixed(i));
  }
  a.merge(b);
  a.merge(c);
  EXPECT_EQ(a.count(), all.count());
  EXPECT_NEAR(static_cast<double>(a.count()), 90000.0, 90000.0 * 0.05);
}

}  // namespace

}  // namespace natjoin
