#ifndef NATJOIN_STRING_COLUMN_H
#define NATJOIN_STRING_COLUMN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pod_array.h"

// An append-only store of byte strings: entry i is the i-th string added.
// Columns share pools, so copying a column or gathering some of its rows into
// another table never copies the bytes of a value.
class string_pool {
 public:
  string_pool() { starts_.push_back(0); }

  // Appends `value` and returns its entry number.
  std::uint32_t add(std::string_view value);

  static constexpr std::uint32_t no_entry = 0xFFFFFFFF;

  // Appends the `fields` pieces of `line` between its `separator`s as
  // consecutive entries, and returns the number of the first one; or, if
  // `line` does not hold exactly fields - 1 separators, leaves the pool as it
  // was and returns no_entry.
  std::uint32_t add_split(std::string_view line, char separator, std::size_t fields);

  // The bytes of entry `i`; valid until the next add on this pool.
  std::string_view get(std::uint32_t i) const {
    std::uint64_t begin, end;
    if (wide_) {
      begin = wide_starts_[i];
      end = wide_starts_[i + 1];
    } else {
      begin = starts_[i];
      end = starts_[i + 1];
    }
    return std::string_view(bytes_.data() + begin, end - begin - 1);
  }

  std::size_t size() const { return (wide_ ? wide_starts_.size() : starts_.size()) - 1; }

  // Asks the processor to start loading the bookkeeping of entry `i`.
  void prefetch(std::uint32_t i) const {
    if (wide_)
      __builtin_prefetch(wide_starts_.data() + i);
    else
      __builtin_prefetch(starts_.data() + i);
  }

 private:
  // Makes sure `more` entries fit in the 32-bit entry numbers.
  void check_room(std::size_t more) const;

  // Records that an entry starts at byte `start`.
  void push_start(std::uint64_t start) {
    if (wide_)
      wide_starts_.push_back(start);
    else
      starts_.push_back(static_cast<std::uint32_t>(start));
  }

  // Makes room for `bytes` more bytes, switching to 64-bit offsets when the
  // pool is about to outgrow 32-bit ones.
  void reserve_bytes(std::uint64_t bytes);

  // Every entry is followed by one byte that is not part of it, so a line
  // split at its separators is stored as it is, in one copy.
  pod_array<char> bytes_;
  // Entry i starts at byte starts_[i]. Offsets are 32 bits wide, which halves
  // their memory, until the pool outgrows 4 GiB; from then on they are kept
  // in wide_starts_ instead.
  pod_array<std::uint32_t> starts_;
  pod_array<std::uint64_t> wide_starts_;
  bool wide_ = false;
};

// A column's values: a sequence of byte strings, value 0 first. Copies are
// cheap (at most 4 bytes per value) and independent: changing one never
// changes another.
class string_column {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Value `row`, for `row` < size(); valid until the next push_back on any
  // column that shares this one's pool.
  std::string_view operator[](std::size_t row) const { return pool_->get(id(row)); }

  // Asks the processor to start loading what operator[] needs for `row`;
  // changes nothing.
  void prefetch(std::size_t row) const { pool_->prefetch(id(row)); }

  // Appends a copy of `value` as the last value.
  void push_back(std::string_view value);

  // Removes every value.
  void clear();

  // Removes every value and makes this column the `column`-th of `columns`
  // columns whose rows are stored in `pool` one after another, a value per
  // entry; push_back_entry then appends values already in the pool. Such a
  // column needs no index of its own while its rows come in that order, and
  // the values of a row stay together in memory, which is what a join's
  // random row accesses need.
  void clear_as_row_slice(std::shared_ptr<string_pool> pool, std::uint32_t column,
                          std::uint32_t columns);

  // Appends entry `id` of the pool given to clear_as_row_slice.
  void push_back_entry(std::uint32_t id) {
    if (dense_ && id == offset_ + size_ * stride_) {
      ++size_;
      return;
    }
    push_back_id(id);
  }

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
  std::uint32_t id(std::size_t row) const {
    return dense_ ? static_cast<std::uint32_t>(offset_ + row * stride_) : ids_[row];
  }
  void push_back_id(std::uint32_t id);
  void assign_ids(const string_column& src, pod_array<std::uint32_t> ids);

  std::shared_ptr<string_pool> pool_;
  // Value r is pool entry ids_[r], or offset_ + r * stride_ while dense_.
  pod_array<std::uint32_t> ids_;
  std::size_t size_ = 0;
  bool dense_ = false;
  std::uint64_t offset_ = 0;
  std::uint64_t stride_ = 0;
};

#endif  // NATJOIN_STRING_COLUMN_H
