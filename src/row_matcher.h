#ifndef NATJOIN_ROW_MATCHER_H
#define NATJOIN_ROW_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tabla.h"

// An attribute both tables have: its column index on the left and right.
struct shared_attr {
  std::size_t left;
  std::size_t right;
};

// Matching row pairs: left[n] and right[n] are the rows of the n-th pair.
struct row_pairs {
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> right;
};

// Every pair (k, r) of a left row and a right row whose values are equal, byte
// for byte, in every shared column; ordered by k, then by r. Throws
// std::bad_alloc if there are more pairs than a table can hold rows, or if the
// pairs and `row_bytes` more for each of them would not fit in memory.
row_pairs match_rows(const std::vector<attr_head>& left, std::size_t left_rows,
                     const std::vector<attr_head>& right, std::size_t right_rows,
                     const std::vector<shared_attr>& common, std::uint64_t row_bytes);

#endif  // NATJOIN_ROW_MATCHER_H
