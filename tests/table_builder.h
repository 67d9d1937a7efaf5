#ifndef NATJOIN_TESTS_TABLE_BUILDER_H
#define NATJOIN_TESTS_TABLE_BUILDER_H

#include <string>
#include <utility>
#include <vector>

#include "relation/relation.h"
#include "tabla.h"

namespace natjoin {

using attr_list = std::vector<std::pair<std::string, int>>;
using row_list = std::vector<std::vector<std::string>>;

// A table with the given name, attributes and rows, built through the public
// operations.
inline tabla make_table(const std::string& name, const attr_list& attrs,
                        const row_list& rows) {
  tabla t(name);
  for (const auto& [attr, width] : attrs) t.addattr(attr, width);
  for (const auto& row : rows) t.addsor(row);
  return t;
}

// The same as a relation, for the engine below tabla.
inline relation make_relation(const std::string& name, const attr_list& attrs,
                              const row_list& rows) {
  relation r(name);
  for (const auto& [attr, width] : attrs) r.add_attr(attr_head{attr, width});
  for (const auto& row : rows) r.append_values(row);
  return r;
}

// Every row of `t`, in order.
inline row_list rows_of(const tabla& t) {
  row_list rows;
  for (int r = 0; r < t.getsor_num(); ++r) rows.push_back(t.getsor(r));
  return rows;
}

inline row_list rows_of(const relation& t) {
  row_list rows;
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < t.attrs().size(); ++c) row.emplace_back(t.rows().value(r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The attributes of `t` as (name, width) pairs.
inline attr_list attrs_of(const relation& t) {
  attr_list attrs;
  for (const attr_head& a : t.attrs()) attrs.emplace_back(a.name, a.width);
  return attrs;
}

}  // namespace natjoin

#endif  // NATJOIN_TESTS_TABLE_BUILDER_H
