#include "join/plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "table_builder.h"

namespace natjoin {

namespace {

// Where each row's second value begins, kept for rows whose first values
// grow past what one byte, then two bytes, can tell: every row keeps its
// place as the form widens.
TEST(PartStarts, KeepsEveryRowsPlaceAsTheyWiden) {
  const std::vector<std::size_t> first_sizes = {1, 7, 253, 254, 300, 1, 65533, 65534, 70000, 2};
  row_list rows;
  for (std::size_t n : first_sizes) rows.push_back({std::string(n, 'k'), "part"});
  const relation t = make_relation("t", {{"k", 0}, {"v", 0}}, rows);
  const row_store& store = t.rows();
  part_starts starts;
  for (std::size_t r = 0; r < store.size(); ++r) {
    starts.push_back(store, r, store.value(r, 1).data() - store.text().data());
    for (std::size_t k = 0; k <= r; ++k)
      ASSERT_EQ(store.text().substr(starts(store, k), 4), "part")
          << "row " << k << " after row " << r;
  }
}

}  // namespace

}  // namespace natjoin
