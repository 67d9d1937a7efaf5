#include "row_matcher.h"

#include <limits>
#include <new>

namespace {

bool rows_agree(const std::vector<attr_head>& left, std::size_t k,
                const std::vector<attr_head>& right, std::size_t r,
                const std::vector<shared_attr>& common) {
  for (const shared_attr& c : common)
    if (left[c.left].values[k] != right[c.right].values[r]) return false;
  return true;
}

}  // namespace

row_pairs match_rows(const std::vector<attr_head>& left, std::size_t left_rows,
                     const std::vector<attr_head>& right, std::size_t right_rows,
                     const std::vector<shared_attr>& common) {
  row_pairs pairs;
  constexpr std::size_t max_rows = std::numeric_limits<std::int32_t>::max();
  for (std::size_t k = 0; k < left_rows; ++k) {
    for (std::size_t r = 0; r < right_rows; ++r) {
      if (!rows_agree(left, k, right, r, common)) continue;
      if (pairs.left.size() == max_rows) throw std::bad_alloc();
      pairs.left.push_back(static_cast<std::uint32_t>(k));
      pairs.right.push_back(static_cast<std::uint32_t>(r));
    }
  }
  return pairs;
}
