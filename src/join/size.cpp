#include "join/size.h"

#include <vector>

#include "base/limits.h"
#include "join/plan.h"
#include "join/rows.h"

namespace {

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t p;
  return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

// The number of rows of each join of the fold, or fewer where counting
// stopped because one went over capacity[i].
std::vector<std::uint64_t> count_rows(const join_plan& p,
                                      const std::vector<std::uint64_t>& capacity) {
  const std::size_t n = p.tables.size();
  const std::size_t last = n - 1;
  // Where no later table's key comes from table i, which of its matching
  // rows is taken changes nothing further on: one of them is followed, and
  // what it leads to counts once for each. Cartesian products are then
  // counted by multiplying, not by visiting their rows.
  std::vector<bool> independent(n, true);
  for (std::size_t j = 1; j < n; ++j)
    for (std::uint32_t t : p.levels[j]->key_tables) independent[t] = false;

  std::vector<std::uint64_t> count(n, 0);
  count[0] = p.tables[0]->rows().size();
  std::vector<std::uint32_t> rows(n);
  std::vector<const std::uint32_t*> next(n), end(n);
  std::vector<std::uint64_t> weight(n);  // how many joined rows one row at level i stands for
  // Opens level i's matching rows; false once a count is over capacity.
  auto open = [&](std::size_t i) {
    matching_rows(p, i, rows.data(), next[i], end[i]);
    const std::uint64_t matches = end[i] - next[i];
    count[i] = saturating_sum(count[i], saturating_product(matches, weight[i - 1]));
    if (count[i] > capacity[i]) return false;
    weight[i] = weight[i - 1];
    if (independent[i] && matches > 0) {
      weight[i] = saturating_product(weight[i], matches);
      end[i] = next[i] + 1;
    }
    return true;
  };
  weight[0] = 1;
  if (independent[0] && count[0] > 0) {
    weight[0] = count[0];
    count[0] = 1;  // only the first row is followed
  }
  const std::size_t first_rows = count[0];
  count[0] = p.tables[0]->rows().size();
  for (std::size_t r0 = 0; r0 < first_rows; ++r0) {
    rows[0] = static_cast<std::uint32_t>(r0);
    std::size_t i = 1;
    if (!open(i)) return count;
    while (i > 0) {
      if (i == last || next[i] == end[i]) {
        --i;  // the last table's matches are counted, not visited
        continue;
      }
      rows[i] = *next[i]++;
      ++i;
      if (!open(i)) return count;
    }
  }
  return count;
}

}  // namespace

status check_size(const join_plan& p, last_join last, budget_source read_budget) {
  const std::size_t n = p.tables.size();
  // Each join's rows would take 4 bytes per attribute if built, and a built
  // join with a key 8 bytes more for the row numbers of the match.
  std::vector<std::uint64_t> row_bytes(n, 0);
  for (std::size_t i = 1; i < n; ++i) {
    const bool built = i + 1 < n || last == last_join::built;
    row_bytes[i] = 4 * std::uint64_t(p.levels[i]->columns_after) +
                   (built && p.levels[i]->keyed() ? 8 : 0);
  }
  // Most joins are settled by a bound on their size: their left side's
  // bound times the largest group of the right side that a row can match.
  std::vector<std::uint64_t> capacity(n, max_rows);
  bool budget_read = false;
  std::uint64_t budget = 0;
  bool settled = true;
  std::uint64_t bound = p.tables[0]->rows().size();
  for (std::size_t i = 1; i < n; ++i) {
    const join_level& lvl = *p.levels[i];
    bound = saturating_product(
        bound, lvl.keyed() ? lvl.index->largest_group() : p.tables[i]->rows().size());
    capacity[i] = row_capacity(row_bytes[i], 0);
    if (bound > capacity[i] && !budget_read) {
      budget = read_budget();
      budget_read = true;
    }
    if (budget_read) capacity[i] = row_capacity(row_bytes[i], budget);
    if (bound > capacity[i]) settled = false;
  }
  if (settled) return status();
  if (!budget_read) budget = read_budget();
  for (std::size_t i = 1; i < n; ++i) capacity[i] = row_capacity(row_bytes[i], budget);
  const std::vector<std::uint64_t> count = count_rows(p, capacity);
  for (std::size_t i = 1; i < n; ++i)
    if (count[i] > capacity[i]) return status::no_memory();
  return status();
}
