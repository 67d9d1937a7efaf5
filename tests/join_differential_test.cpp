// The join against a plain nested-loop join on many random small tables.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "table_builder.h"
#include "tabla.h"
#include "tabla_text.h"

namespace {

// The natural join done the plain way, through the public operations only:
// every left row against every right row, in order.
tabla nested_loop_join(const tabla& left, const tabla& right) {
  tabla result("result");
  attr_list right_attrs = right.attributes();
  std::vector<std::pair<int, int>> common;
  for (const auto& [name, width] : left.attributes()) result.addattr(name, width);
  for (int i = 0; i < static_cast<int>(right_attrs.size()); ++i) {
    int j = left.isattr(right_attrs[i].first, right_attrs[i].second);
    if (j >= 0)
      common.emplace_back(j, i);
    else
      result.addattr(right_attrs[i].first, right_attrs[i].second);
  }
  for (int k = 0; k < left.getsor_num(); ++k) {
    std::vector<std::string> lrow = left.getsor(k);
    for (int r = 0; r < right.getsor_num(); ++r) {
      std::vector<std::string> rrow = right.getsor(r);
      bool match = true;
      for (auto [j, i] : common) match = match && lrow[j] == rrow[i];
      if (!match) continue;
      std::vector<std::string> row = lrow;
      for (int i = 0; i < static_cast<int>(right_attrs.size()); ++i)
        if (left.isattr(right_attrs[i].first, right_attrs[i].second) == -1)
          row.push_back(rrow[i]);
      result.addsor(row);
    }
  }
  return result;
}

// A random table over a few names, widths and values, so that shared
// attributes, repeated keys, duplicate names and empty tables all occur.
tabla random_table(std::mt19937& rng, int index) {
  static const char* names[] = {"a", "b", "c", "d"};
  static const int widths[] = {0, 0, 0, 5, 6};
  static const char* values[] = {"", " ", "1", "2", "02", " 1", "x", "x ", "1"};
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  std::string name = "t";
  name += std::to_string(index);
  tabla t(name);
  int attrs = pick(5);  // 0 .. 4, names may repeat within the table
  for (int i = 0; i < attrs; ++i) t.addattr(names[pick(4)], widths[pick(5)]);
  int rows = pick(4) == 0 ? 0 : pick(14);
  int spread = 1 + pick(9);  // few distinct values means many repeated keys
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (int i = 0; i < attrs; ++i) row.push_back(values[pick(spread)]);
    t.addsor(row);
  }
  return t;
}

TEST(JoinDifferential, MatchesNestedLoopsOnRandomTables) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    tabla fast = random_table(rng, 0);
    tabla slow = fast;
    int tables = 2 + static_cast<int>(rng() % 3);
    for (int t = 1; t < tables; ++t) {
      tabla next = random_table(rng, t);
      // Writing the join straight from the two tables gives the text of the
      // built join.
      std::ostringstream streamed, built;
      write_join(streamed, fast, next);
      fast.join(next);
      built << fast;
      ASSERT_EQ(streamed.str(), built.str()) << "round " << round;
      slow = nested_loop_join(slow, next);
      ASSERT_EQ(fast.getname(), "result");
      ASSERT_EQ(fast.attributes(), slow.attributes()) << "round " << round;
      ASSERT_EQ(fast.getsor_num(), slow.getsor_num()) << "round " << round;
      ASSERT_EQ(rows_of(fast), rows_of(slow)) << "round " << round;
    }
  }
}

}  // namespace
