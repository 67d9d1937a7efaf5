#ifndef NATJOIN_ROW_MATCHER_H
#define NATJOIN_ROW_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tabla.h"

// An attribute both tables have: its column index on the left and right.
struct shared_attr {
  std::size_t left;
  std::size_t right;
};

// How the columns of two tables meet in their natural join.
struct join_plan {
  // For each right column, in order, that has the name and width of a left
  // column: the first such left column.
  std::vector<shared_attr> common;
  // The other right columns, in order: they follow the left ones in the result.
  std::vector<std::size_t> added;
};

// The plan of the natural join of tables with columns `left` and `right`.
join_plan plan_join(const std::vector<attr_head>& left, const std::vector<attr_head>& right);

// The pairs (k, r) of a left row and a right row whose values are equal, byte
// for byte, in every shared column (every pair if there is none), in the
// order of a nested loop: by k, then by r. The tables must outlive it and stay
// unchanged.
class row_matcher {
 public:
  row_matcher(const std::vector<attr_head>& left, std::size_t left_rows,
              const std::vector<attr_head>& right, std::size_t right_rows,
              const std::vector<shared_attr>& common);
  ~row_matcher();

  // The number of pairs in all.
  std::uint64_t size() const { return size_; }

  // Writes the next pairs, at most `max` of them, to left[i] and right[i];
  // returns how many it wrote, 0 once every pair has been given.
  std::size_t next(std::uint32_t* left, std::uint32_t* right, std::size_t max);

 private:
  struct index;
  std::unique_ptr<index> index_;  // none when no column is shared
  std::size_t left_rows_;
  std::size_t right_rows_;
  std::uint64_t size_ = 0;
  std::size_t k_ = 0;    // the left row the next pair comes from
  std::size_t pos_ = 0;  // how many of its pairs have been given
};

#endif  // NATJOIN_ROW_MATCHER_H
