#include "string_column.h"

#include <limits>
#include <new>

std::uint32_t string_pool::add(std::string_view value) {
  // Entry numbers are 32 bits wide; a pool that would outgrow them is a
  // table too large to hold.
  if (size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  bytes_.append(value);
  ends_.push_back(bytes_.size());
  return static_cast<std::uint32_t>(size() - 1);
}

void string_column::push_back(std::string_view value) {
  if (!pool_) pool_ = std::make_shared<string_pool>();
  ids_.push_back(pool_->add(value));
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
  std::vector<std::uint32_t> ids;
  ids.reserve(rows.size());
  for (std::uint32_t row : rows) ids.push_back(src.ids_[row]);
  pool_ = src.pool_;
  ids_ = std::move(ids);
}

void string_column::assign_repeated(const string_column& src, std::size_t times) {
  std::vector<std::uint32_t> ids;
  ids.reserve(src.ids_.size() * times);
  for (std::uint32_t id : src.ids_) ids.insert(ids.end(), times, id);
  pool_ = src.pool_;
  ids_ = std::move(ids);
}

void string_column::assign_cycled(const string_column& src, std::size_t times) {
  std::vector<std::uint32_t> ids;
  ids.reserve(src.ids_.size() * times);
  for (std::size_t t = 0; t < times; ++t)
    ids.insert(ids.end(), src.ids_.begin(), src.ids_.end());
  pool_ = src.pool_;
  ids_ = std::move(ids);
}
