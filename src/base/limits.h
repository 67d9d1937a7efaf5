// limits: the most rows a table may hold. Throws nothing; safe from any thread.
#ifndef NATJOIN_BASE_LIMITS_H
#define NATJOIN_BASE_LIMITS_H

#include <cstdint>

namespace natjoin {

// The most rows a table can hold: its row count is a 32-bit signed number.
inline constexpr std::uint64_t max_rows = 2147483647;

// Whether a table of `rows` rows is within max_rows.
inline bool within_row_limit(std::uint64_t rows) { return rows <= max_rows; }

}  // namespace natjoin

#endif  // NATJOIN_BASE_LIMITS_H
