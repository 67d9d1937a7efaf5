#include "row_matcher.h"

#include <functional>
#include <limits>
#include <new>
#include <string_view>

#include "memory_budget.h"

// A hash join. The right table's rows are grouped by their values in the
// shared columns, each group listing its rows in ascending order; every left
// row, in order, then looks up its group. That yields the pairs in the order
// of a nested loop over left and right rows in one pass over each table,
// instead of one comparison per pair of rows.

namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// The values of one table in the shared columns, row by row.
class key_columns {
 public:
  key_columns(const std::vector<attr_head>& attrs, const std::vector<shared_attr>& common,
              bool left_side) {
    columns_.reserve(common.size());
    for (const shared_attr& c : common)
      columns_.push_back(&attrs[left_side ? c.left : c.right].values);
  }

  std::uint64_t hash(std::size_t row) const {
    std::uint64_t h = 0;
    for (const string_column* c : columns_)
      h = (h ^ std::hash<std::string_view>()((*c)[row])) * 0x9E3779B97F4A7C15ull;
    return h;
  }

  bool equal(std::size_t row, const key_columns& other, std::size_t other_row) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if ((*columns_[i])[row] != (*other.columns_[i])[other_row]) return false;
    return true;
  }

 private:
  std::vector<const string_column*> columns_;
};

// The right table's rows grouped by key: group g holds first[g], next[first[g]],
// ... up to `none`, in ascending order.
class row_groups {
 public:
  row_groups(const key_columns& keys, std::size_t rows) : keys_(keys), next_(rows, none) {
    std::size_t capacity = 16;
    while (capacity < rows * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, none);
    for (std::size_t r = 0; r < rows; ++r) add(static_cast<std::uint32_t>(r));
  }

  // The group whose key equals `row` of `probe`, or `none`.
  std::uint32_t find(const key_columns& probe, std::size_t row) const {
    const std::uint64_t h = probe.hash(row);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      std::uint32_t g = slots_[i];
      if (g == none) return none;
      if (hash_[g] == h && probe.equal(row, keys_, first_[g])) return g;
    }
  }

  std::uint32_t first(std::uint32_t g) const { return first_[g]; }
  std::uint32_t size(std::uint32_t g) const { return size_[g]; }
  std::uint32_t next(std::uint32_t r) const { return next_[r]; }

 private:
  void add(std::uint32_t r) {
    const std::uint64_t h = keys_.hash(r);
    std::size_t i = h & mask_;
    for (;; i = (i + 1) & mask_) {
      std::uint32_t g = slots_[i];
      if (g == none) break;
      if (hash_[g] == h && keys_.equal(r, keys_, first_[g])) {
        next_[last_[g]] = r;
        last_[g] = r;
        ++size_[g];
        return;
      }
    }
    slots_[i] = static_cast<std::uint32_t>(first_.size());
    hash_.push_back(h);
    first_.push_back(r);
    last_.push_back(r);
    size_.push_back(1);
  }

  const key_columns& keys_;
  std::size_t mask_ = 0;
  std::vector<std::uint32_t> slots_;  // group numbers, open addressing
  std::vector<std::uint64_t> hash_;
  std::vector<std::uint32_t> first_, last_, size_;
  std::vector<std::uint32_t> next_;
};

}  // namespace

row_pairs match_rows(const std::vector<attr_head>& left, std::size_t left_rows,
                     const std::vector<attr_head>& right, std::size_t right_rows,
                     const std::vector<shared_attr>& common, std::uint64_t row_bytes) {
  key_columns left_keys(left, common, true), right_keys(right, common, false);
  row_groups groups(right_keys, right_rows);

  // First pass: each left row's group, and the number of pairs, so that the
  // result is checked against memory and allocated once at its exact size.
  std::vector<std::uint32_t> group_of(left_rows);
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < left_rows; ++k) {
    group_of[k] = groups.find(left_keys, k);
    if (group_of[k] != none) total += groups.size(group_of[k]);
  }
  if (total > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
    throw std::bad_alloc();
  reserve_memory(total * (2 * sizeof(std::uint32_t) + row_bytes));

  row_pairs pairs;
  pairs.left.resize(total);
  pairs.right.resize(total);
  std::size_t n = 0;
  for (std::size_t k = 0; k < left_rows; ++k) {
    if (group_of[k] == none) continue;
    for (std::uint32_t r = groups.first(group_of[k]); r != none; r = groups.next(r)) {
      pairs.left[n] = static_cast<std::uint32_t>(k);
      pairs.right[n] = r;
      ++n;
    }
  }
  return pairs;
}
