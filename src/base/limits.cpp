/*
 * Rows that fit the budget, taken as at least 64 MiB less one byte, capped at max_rows.
 */
#include "base/limits.h"

#include <algorithm>

std::uint64_t row_capacity(std::uint64_t row_bytes, std::uint64_t budget) {
  constexpr std::uint64_t always_fits = std::uint64_t(64) << 20;
  if (row_bytes == 0) return max_rows;
  const std::uint64_t bytes = std::max(always_fits - 1, budget);
  return std::min(max_rows, bytes / row_bytes);
}
