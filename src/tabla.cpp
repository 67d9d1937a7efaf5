#include "tabla.h"

#include <cassert>
#include <new>

#include "join/join_chain.h"
#include "base/limits.h"

tabla::tabla() = default;

tabla::tabla(std::string name) : name(std::move(name)) {}

std::string tabla::getname() const { return name; }

std::vector<std::pair<std::string, int>> tabla::attributes() const {
  std::vector<std::pair<std::string, int>> result;
  result.reserve(attrs_.size());
  for (const attr_head& a : attrs_) result.emplace_back(a.name, a.width);
  return result;
}

int tabla::getattr_num() const { return attr_num; }

int tabla::getsor_num() const { return sor_num; }

void tabla::addattr(std::string attr_name, int width) {
  assert(sor_num == 0);
  attrs_.push_back(attr_head{std::move(attr_name), width});
  ++attr_num;
  rows_.set_columns(attrs_.size());
}

int tabla::isattr(std::string attr_name, int width) const {
  for (std::size_t j = 0; j < attrs_.size(); ++j)
    if (attrs_[j].width == width && attrs_[j].name == attr_name) return static_cast<int>(j);
  return -1;
}

void tabla::addsor(std::vector<std::string> sor) {
  if (sor.size() != attrs_.size()) return;
  if (!within_row_limit(std::uint64_t(sor_num) + 1)) throw std::bad_alloc();
  rows_.append_values(sor);
  ++sor_num;
}

std::vector<std::string> tabla::getsor(int index) const {
  std::vector<std::string> sor;
  if (index < 0 || index >= sor_num) return sor;
  sor.reserve(attrs_.size());
  for (std::size_t c = 0; c < attrs_.size(); ++c) sor.emplace_back(rows_.value(index, c));
  return sor;
}

void tabla::clear() {
  attrs_.clear();
  attr_num = 0;
  sor_num = 0;
  rows_ = row_store();
}

tabla& tabla::join(const tabla& other) {
  join_chain chain({this, &other});
  if (!chain.fits(join_chain::last_join::built)) throw std::bad_alloc();
  tabla result{std::string(join_name)};
  append_join_rows(chain, result);
  *this = std::move(result);
  return *this;
}
