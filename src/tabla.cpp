#include "tabla.h"

#include <limits>
#include <new>

#include "memory_budget.h"
#include "row_matcher.h"

tabla::tabla() = default;

tabla::tabla(std::string name) : name(std::move(name)) {}

tabla& tabla::operator=(const tabla& src) {
  // Columns share their value pools, so a copy costs one index per value.
  if (this != &src) {
    attrs = src.attrs;
    attr_num = src.attr_num;
    sor_num = src.sor_num;
    name = src.name;
  }
  return *this;
}

std::string tabla::getname() const { return name; }

std::vector<std::pair<std::string, int>> tabla::attributes() const {
  std::vector<std::pair<std::string, int>> result;
  result.reserve(attrs.size());
  for (const attr_head& a : attrs) result.emplace_back(a.name, a.width);
  return result;
}

int tabla::getattr_num() const { return attr_num; }

int tabla::getsor_num() const { return sor_num; }

void tabla::addattr(std::string attr_name, int width) {
  attr_head column;
  column.name = std::move(attr_name);
  column.width = width;
  attrs.push_back(std::move(column));
  ++attr_num;
}

int tabla::isattr(std::string attr_name, int width) const {
  for (std::size_t j = 0; j < attrs.size(); ++j)
    if (attrs[j].width == width && attrs[j].name == attr_name)
      return static_cast<int>(j);
  return -1;
}

void tabla::addsor(std::vector<std::string> sor) {
  if (sor.size() != attrs.size()) return;
  if (sor_num == std::numeric_limits<std::int32_t>::max()) throw std::bad_alloc();
  for (std::size_t i = 0; i < sor.size(); ++i) attrs[i].values.push_back(sor[i]);
  ++sor_num;
}

std::vector<std::string> tabla::getsor(int index) const {
  std::vector<std::string> sor;
  if (index < 0 || index >= sor_num) return sor;
  sor.reserve(attrs.size());
  for (const attr_head& a : attrs) sor.emplace_back(a.values[index]);
  return sor;
}

void tabla::clear() {
  attrs.clear();
  attr_num = 0;
  sor_num = 0;
}

tabla& tabla::join(const tabla& other) {
  const join_plan plan = plan_join(attrs, other.attrs);
  tabla result("result");
  for (const attr_head& a : attrs) result.addattr(a.name, a.width);
  for (std::size_t i : plan.added) result.addattr(other.attrs[i].name, other.attrs[i].width);

  const std::size_t left_n = attrs.size();
  // Each result value is a 4-byte reference into its source column's pool.
  const std::uint64_t row_bytes = 4 * std::uint64_t(result.attrs.size());
  if (plan.common.empty()) {
    // Cartesian product: every left row with every right row.
    std::uint64_t rows = std::uint64_t(sor_num) * std::uint64_t(other.sor_num);
    reserve_rows(rows, row_bytes);
    for (std::size_t j = 0; j < left_n; ++j)
      result.attrs[j].values.assign_repeated(attrs[j].values, other.sor_num);
    for (std::size_t a = 0; a < plan.added.size(); ++a)
      result.attrs[left_n + a].values.assign_cycled(other.attrs[plan.added[a]].values,
                                                    sor_num);
    result.sor_num = static_cast<std::int32_t>(rows);
  } else {
    row_matcher matcher(attrs, sor_num, other.attrs, other.sor_num, plan.common);
    const std::uint64_t rows = matcher.size();
    reserve_rows(rows, row_bytes + 2 * sizeof(std::uint32_t));
    std::vector<std::uint32_t> left_rows(rows), right_rows(rows);
    matcher.next(left_rows.data(), right_rows.data(), rows);
    // Where every left row matches exactly once (a lookup of one row per
    // key, the common case), the left columns are taken over whole: a copy
    // shares their values and needs no index of its own.
    bool each_left_row_once = rows == std::uint64_t(sor_num);
    for (std::size_t k = 0; each_left_row_once && k < rows; ++k)
      each_left_row_once = left_rows[k] == k;
    for (std::size_t j = 0; j < left_n; ++j) {
      if (each_left_row_once)
        result.attrs[j].values = attrs[j].values;
      else
        result.attrs[j].values.assign_rows(attrs[j].values, left_rows);
    }
    for (std::size_t a = 0; a < plan.added.size(); ++a)
      result.attrs[left_n + a].values.assign_rows(other.attrs[plan.added[a]].values,
                                                  right_rows);
    result.sor_num = static_cast<std::int32_t>(rows);
  }
  *this = std::move(result);
  return *this;
}
