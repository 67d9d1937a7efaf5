// A part of the first table bound to a prepared join: what it links.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "join/first_part.h"
#include "join/join_chain.h"
#include "join/plan.h"
#include "join/prepared_join.h"
#include "table_builder.h"

namespace natjoin {
namespace {

// The values in `column` of the rows of `table` that group `g` of the index
// `link` names lists, in its order (none: no rows).
std::vector<std::string> group_values(const key_link& link, std::uint32_t g,
                                      const relation& table, std::size_t column) {
  std::vector<std::string> values;
  if (g == key_index::none) return values;
  link.index->for_rows_of_group(
      g, [&](std::uint32_t r) { values.emplace_back(table.rows().value(r, column)); });
  return values;
}

TEST(FirstPart, LinksEachSourceKeyFromTheFirstTableToThePartsOwnGroups) {
  // s's key comes from two tables: x from the first, z from the second. Its
  // link from the first table gives, for each row of the part, the group of
  // s's rows with that row's x; its link from the second is the join's own.
  const relation first = make_relation("p", {{"x", 0}, {"y", 0}},
                                       {{"1", "10"}, {"2", "20"}, {"3", "30"}, {"1", "20"}});
  const relation second = make_relation("q", {{"y", 0}, {"z", 0}},
                                        {{"10", "100"}, {"20", "200"}, {"30", "300"}});
  const relation third = make_relation("s", {{"x", 0}, {"z", 0}},
                                       {{"1", "100"}, {"2", "200"}, {"9", "900"}, {"1", "200"}});
  join_chain chain({&first, &second, &third});
  result<std::unique_ptr<checked_chain>> checked = chain.check();
  ASSERT_TRUE(checked.ok());
  const prepared_join& p = checked.value()->prepared();
  first_part f(p, first.row_count());
  f.bind(first);

  const table_links links = f.links(2);
  ASSERT_EQ(links.size(), 2u);
  const key_link* from_first = nullptr;
  for (std::size_t k = 0; k < links.size(); ++k) {
    if (links[k].source != 0) {
      EXPECT_EQ(links[k].source_groups, &p.rows(2).source_keys[k].groups);
      continue;
    }
    from_first = &links[k];
  }
  ASSERT_NE(from_first, nullptr);
  ASSERT_NE(from_first->source_groups, nullptr);
  const pod_array<std::uint32_t>& groups = *from_first->source_groups;
  ASSERT_EQ(groups.size(), first.row_count());
  const std::vector<std::vector<std::string>> want = {{"1", "1"}, {"2"}, {}, {"1", "1"}};
  std::size_t misses = 0;
  for (std::size_t r = 0; r < first.row_count(); ++r) {
    EXPECT_EQ(group_values(*from_first, groups[r], third, 0), want[r]) << "row " << r;
    misses += groups[r] == key_index::none;
  }
  EXPECT_EQ(*from_first->source_rows_without_group, misses);
}

}  // namespace
}  // namespace natjoin
