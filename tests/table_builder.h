#ifndef NATJOIN_TESTS_TABLE_BUILDER_H
#define NATJOIN_TESTS_TABLE_BUILDER_H

#include <string>
#include <utility>
#include <vector>

#include "tabla.h"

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

// Every row of `t`, in order.
inline row_list rows_of(const tabla& t) {
  row_list rows;
  for (int r = 0; r < t.getsor_num(); ++r) rows.push_back(t.getsor(r));
  return rows;
}

#endif  // NATJOIN_TESTS_TABLE_BUILDER_H
