#include "string_column.h"

#include <cstring>
#include <limits>
#include <new>

void string_pool::check_room(std::size_t more) const {
  // Entry numbers are 32 bits wide, and the largest is kept free as a
  // marker; a pool that would outgrow them is a table too large to hold.
  if (more >= std::numeric_limits<std::uint32_t>::max() - size()) throw std::bad_alloc();
}

std::uint32_t string_pool::add(std::string_view value) {
  check_room(1);
  const auto first = static_cast<std::uint32_t>(size());
  bytes_.append(value.data(), value.size());
  bytes_.push_back('\0');
  starts_.push_back(bytes_.size());
  return first;
}

std::uint32_t string_pool::add_split(std::string_view line, char separator,
                                     std::size_t fields) {
  check_room(fields);
  const auto first = static_cast<std::uint32_t>(size());
  const std::uint64_t base = bytes_.size();
  bytes_.append(line.data(), line.size());
  bytes_.push_back(separator);
  const char* begin = bytes_.data() + base;
  const char* p = begin;
  for (std::size_t i = 0; i + 1 < fields; ++i) {
    p = static_cast<const char*>(std::memchr(p, separator, line.size() - (p - begin))) + 1;
    starts_.push_back(base + (p - begin));
  }
  starts_.push_back(bytes_.size());
  return first;
}

void string_column::push_back(std::string_view value) {
  ids_.push_back(pool().add(value));
}

string_pool& string_column::pool() {
  if (!pool_) pool_ = std::make_shared<string_pool>();
  return *pool_;
}

void string_column::clear() {
  ids_.clear();
  pool_.reset();
}

void string_column::clear_sharing_pool_of(string_column& other) {
  ids_.clear();
  if (!other.pool_) other.pool_ = std::make_shared<string_pool>();
  pool_ = other.pool_;
}

void string_column::assign_rows(const string_column& src,
                                const std::vector<std::uint32_t>& rows) {
  pod_array<std::uint32_t> ids;
  ids.reserve(rows.size());
  for (std::uint32_t row : rows) ids.push_back(src.ids_[row]);
  pool_ = src.pool_;
  ids_ = std::move(ids);
}

void string_column::assign_repeated(const string_column& src, std::size_t times) {
  pod_array<std::uint32_t> ids;
  ids.reserve(src.ids_.size() * times);
  for (std::uint32_t id : src.ids_)
    for (std::size_t t = 0; t < times; ++t) ids.push_back(id);
  pool_ = src.pool_;
  ids_ = std::move(ids);
}

void string_column::assign_cycled(const string_column& src, std::size_t times) {
  pod_array<std::uint32_t> ids;
  ids.reserve(src.ids_.size() * times);
  for (std::size_t t = 0; t < times; ++t) ids.append(src.ids_.data(), src.ids_.size());
  pool_ = src.pool_;
  ids_ = std::move(ids);
}
