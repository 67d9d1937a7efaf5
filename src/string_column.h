#ifndef NATJOIN_STRING_COLUMN_H
#define NATJOIN_STRING_COLUMN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An append-only store of byte strings: entry i is the i-th string added.
// Columns share pools, so copying a column or gathering some of its rows into
// another table never copies the bytes of a value.
class string_pool {
 public:
  // Appends `value` and returns its entry number.
  std::uint32_t add(std::string_view value);

  // The bytes of entry `i`; valid until the next `add` on this pool.
  std::string_view get(std::uint32_t i) const {
    return std::string_view(bytes_.data() + ends_[i], ends_[i + 1] - ends_[i]);
  }

  std::size_t size() const { return ends_.size() - 1; }

  // Asks the processor to start loading the bookkeeping of entry `i`.
  void prefetch(std::uint32_t i) const { __builtin_prefetch(ends_.data() + i); }

 private:
  std::string bytes_;
  // ends_[i] .. ends_[i + 1] is entry i; one 64-bit offset per entry keeps a
  // pool of more than 4 GiB exact.
  std::vector<std::uint64_t> ends_{0};
};

// A column's values: a sequence of byte strings, value 0 first. Copies are
// cheap (4 bytes per value) and independent: changing one never changes
// another.
class string_column {
 public:
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }

  // Value `row`, for `row` < size(); valid until the next push_back on any
  // column that shares this one's pool.
  std::string_view operator[](std::size_t row) const {
    return pool_->get(ids_[row]);
  }

  // Asks the processor to start loading what operator[] needs for `row`;
  // changes nothing.
  void prefetch(std::size_t row) const { pool_->prefetch(ids_[row]); }

  // Appends a copy of `value` as the last value.
  void push_back(std::string_view value);

  // Removes every value.
  void clear();

  // Removes every value and makes later push_backs store their bytes next to
  // those of `other`'s: columns of one table that share a pool keep each row's
  // values together in memory, which is what a join's random row accesses
  // need.
  void clear_sharing_pool_of(string_column& other);

  // Replaces the values by src[rows[0]], src[rows[1]], ... in that order; every
  // entry of `rows` must be below src.size().
  void assign_rows(const string_column& src, const std::vector<std::uint32_t>& rows);

  // Replaces the values by src[0] `times` times, then src[1] `times` times, and
  // so on: the left side of a Cartesian product.
  void assign_repeated(const string_column& src, std::size_t times);

  // Replaces the values by all of src, `times` times over: the right side of
  // a Cartesian product.
  void assign_cycled(const string_column& src, std::size_t times);

 private:
  std::shared_ptr<string_pool> pool_;
  std::vector<std::uint32_t> ids_;
};

#endif  // NATJOIN_STRING_COLUMN_H
