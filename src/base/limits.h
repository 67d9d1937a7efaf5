// limits: the most rows a table may hold, and how many fit in a memory budget. Throws nothing; safe from any thread.
#ifndef NATJOIN_BASE_LIMITS_H
#define NATJOIN_BASE_LIMITS_H

#include <cstdint>

// The most rows a table can hold: its row count is a 32-bit signed number.
inline constexpr std::uint64_t max_rows = 2147483647;

// Whether a table of `rows` rows is within max_rows.
inline bool within_row_limit(std::uint64_t rows) { return rows <= max_rows; }

// The most rows that a joined table whose rows take `row_bytes` each may
// have, given that `budget` more bytes fit in memory: never more than
// max_rows, and no more than fit in the budget. A table of less than 64 MiB
// always fits: checking the system for every small join would cost more than
// the join. Linux grants large allocations it cannot back and kills the
// process later, so a join is checked against this before it is done.
std::uint64_t row_capacity(std::uint64_t row_bytes, std::uint64_t budget);

#endif  // NATJOIN_BASE_LIMITS_H
