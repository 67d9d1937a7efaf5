/*
 * Stores byte strings back to back in a pool and lets columns refer to them by 32-bit entry
 * numbers, so that filling one column from another copies numbers, not bytes. The pool's start
 * list holds one more element than there are entries: the last is where the next entry will begin,
 * so both add functions push only the end of what they append. A column computes its entry numbers
 * from an offset and a stride while its rows follow the pool's order, and lists them otherwise.
 */
#include "string_column.h"

#include <cstring>
#include <limits>
#include <new>

void string_pool::check_room(std::size_t more) const {
  // Entry numbers are 32 bits wide, and the largest is kept free as a
  // marker; a pool that would outgrow them is a table too large to hold.
  if (more >= std::numeric_limits<std::uint32_t>::max() - size()) throw std::bad_alloc();
}

void string_pool::reserve_bytes(std::uint64_t bytes) {
  // Must run before any push_start for the new bytes, which would cut a larger offset down to 32
  // bits.
  if (!wide_ && bytes_.size() + bytes > std::numeric_limits<std::uint32_t>::max()) {
    wide_starts_.reserve(starts_.size() + 1);
    for (std::uint32_t start : starts_) wide_starts_.push_back(start);
    starts_ = pod_array<std::uint32_t>();
    wide_ = true;
  }
}

std::uint32_t string_pool::add(std::string_view value) {
  check_room(1);
  reserve_bytes(value.size() + 1);
  const auto first = static_cast<std::uint32_t>(size());
  bytes_.append(value.data(), value.size());
  bytes_.push_back('\0');
  push_start(bytes_.size());
  return first;
}

std::uint32_t string_pool::add_split(std::string_view line, char separator,
                                     std::size_t fields) {
  check_room(fields);
  reserve_bytes(line.size() + 1);
  const auto first = static_cast<std::uint32_t>(size());
  const std::uint64_t base = bytes_.size();
  // The separators are found in one pass that records where each piece
  // after the first starts; a line with too many or too few is taken back.
  const char* begin = line.data();
  const char* end = begin + line.size();
  std::size_t found = 0;
  // With fields = 3, "a,b,c" pushes base + 2 and base + 4; the start of "a" is already the list's
  // last element.
  for (const char* p = begin;
       (p = static_cast<const char*>(std::memchr(p, separator, end - p))) != nullptr;) {
    if (++found == fields) break;
    ++p;
    push_start(base + (p - begin));
  }
  // A surplus separator stops the scan at found == fields, so this one test catches too many and
  // too few. Only starts have been pushed so far, and first + 1 is their count before the call.
  if (found + 1 != fields) {
    if (wide_)
      wide_starts_.truncate(first + 1);
    else
      starts_.truncate(first + 1);
    return no_entry;
  }
  bytes_.append(line.data(), line.size());
  bytes_.push_back(separator);
  push_start(bytes_.size());
  return first;
}

void string_column::push_back(std::string_view value) {
  if (!pool_) pool_ = std::make_shared<string_pool>();
  push_back_id(pool_->add(value));
}

void string_column::push_back_id(std::uint32_t id) {
  if (dense_) {
    // The rows no longer follow the pool's order: list them one by one.
    pod_array<std::uint32_t> ids;
    ids.reserve(size_ + 1);
    // id() still computes from offset_ and stride_ here, so dense_ may be cleared only after this
    // loop.
    for (std::size_t r = 0; r < size_; ++r) ids.push_back(this->id(r));
    ids_ = std::move(ids);
    dense_ = false;
  }
  ids_.push_back(id);
  ++size_;
}

void string_column::clear() {
  ids_ = pod_array<std::uint32_t>();
  size_ = 0;
  dense_ = false;
  pool_.reset();
}

void string_column::clear_as_row_slice(std::shared_ptr<string_pool> pool,
                                       std::uint32_t column, std::uint32_t columns) {
  clear();
  pool_ = std::move(pool);
  // Column 1 of 3 has its values at entries 1, 4, 7 and so on.
  dense_ = true;
  offset_ = column;
  stride_ = columns;
}

void string_column::assign_ids(const string_column& src, pod_array<std::uint32_t> ids) {
  pool_ = src.pool_;
  size_ = ids.size();
  ids_ = std::move(ids);
  dense_ = false;
}

void string_column::assign_rows(const string_column& src,
                                const std::vector<std::uint32_t>& rows) {
  pod_array<std::uint32_t> ids;
  ids.reserve(rows.size());
  // Collected in a local list, so src may be this very column.
  for (std::uint32_t row : rows) ids.push_back(src.id(row));
  assign_ids(src, std::move(ids));
}

void string_column::assign_repeated(const string_column& src, std::size_t times) {
  pod_array<std::uint32_t> ids;
  ids.reserve(src.size_ * times);
  for (std::size_t r = 0; r < src.size_; ++r)
    for (std::size_t t = 0; t < times; ++t) ids.push_back(src.id(r));
  assign_ids(src, std::move(ids));
}

void string_column::assign_cycled(const string_column& src, std::size_t times) {
  pod_array<std::uint32_t> ids;
  ids.reserve(src.size_ * times);
  for (std::size_t t = 0; t < times; ++t)
    for (std::size_t r = 0; r < src.size_; ++r) ids.push_back(src.id(r));
  assign_ids(src, std::move(ids));
}
