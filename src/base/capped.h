// base/capped: sums and products of counts that stop at a cap instead of overflowing. Throws nothing; safe from any thread.
#ifndef NATJOIN_BASE_CAPPED_H
#define NATJOIN_BASE_CAPPED_H

#include <algorithm>
#include <cstdint>
#include <limits>

namespace natjoin {

// The most a count is told apart up to where no cap is given.
inline constexpr std::uint64_t no_cap = std::numeric_limits<std::uint64_t>::max();

// a + b, or `cap` where it is more: exact below the cap, and the cap
// exactly when the true sum reaches it.
inline std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b, std::uint64_t cap = no_cap) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? cap : std::min(s, cap);
}

// a * b, or `cap` where it is more, as capped_sum.
inline std::uint64_t capped_product(std::uint64_t a, std::uint64_t b, std::uint64_t cap = no_cap) {
  std::uint64_t p;
  return __builtin_mul_overflow(a, b, &p) ? cap : std::min(p, cap);
}

}  // namespace natjoin

#endif  // NATJOIN_BASE_CAPPED_H
