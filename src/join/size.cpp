#include "join/size.h"

#include <algorithm>
#include <vector>

#include "join/first_part.h"
#include "join/fold_count.h"
#include "join/plan.h"
#include "join/reduce.h"
#include "join/rows.h"

namespace natjoin {

namespace {

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t p;
  return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

// Whether the joins of tables 0 .. j, for every j >= from, have at most
// `limit` rows, counted by visiting the rows of the joins before them, the
// first table's a part at a time from `first`: no_memory if one has more,
// read_failed if `first` cannot be read. Rows dropped from p's levels, and
// the first table's rows that p.live_through tells dropped, count for
// nothing: only right where they are in none of those joins.
status counts_within(const join_plan& p, first_rows& first, std::size_t from, std::uint64_t limit,
                     std::uint64_t& visited) {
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
  join_cursor c(p, false);
  first_part f(p, first.most_part_rows());
  std::vector<std::uint32_t>& rows = c.rows;
  std::vector<const std::uint32_t*>& next = c.next;
  std::vector<const std::uint32_t*>& end = c.end;
  std::vector<std::uint64_t> weight(n);  // how many joined rows one row at level i stands for
  // Opens level i's matching rows; false once a count from `from` on is
  // over the limit.
  auto open = [&](std::size_t i) {
    matching_rows(p, f, c, i);
    const std::uint64_t matches = end[i] - next[i];
    count[i] = saturating_sum(count[i], saturating_product(matches, weight[i - 1]));
    if (i >= from && count[i] > limit) return false;
    weight[i] = weight[i - 1];
    if (independent[i] && matches > 0) {
      weight[i] = saturating_product(weight[i], matches);
      end[i] = next[i] + 1;
    }
    return true;
  };
  // No table's key comes from the first: its rows are all live, and only
  // the first is followed, standing for all of them.
  weight[0] = independent[0] ? p.first_rows : 1;
  status counted;
  const status read = for_each_part(first, f, [&](const relation& part) {
    const std::uint8_t* live = f.live();
    for (std::size_t r0 = 0; r0 < part.row_count(); ++r0) {
      if (live != nullptr && live[r0] == 0) continue;
      rows[0] = static_cast<std::uint32_t>(r0);
      ++visited;
      std::size_t i = 1;
      bool within = open(i);
      while (within && i > 0) {
        if (i == last || next[i] == end[i]) {
          --i;  // the last table's matches are counted, not visited
          continue;
        }
        rows[i] = *next[i]++;
        ++visited;
        ++i;
        within = open(i);
      }
      if (!within) {
        counted = status::no_memory();
        return false;
      }
      if (independent[0]) return false;
    }
    return true;
  });
  return read.ok() ? counted : read;
}

// Whether each of tables 1 .. j - 1 is keyed on the first table or on
// nothing: a star, whose joins' row counts are sums over the first table's
// rows alone.
bool is_star(const join_plan& p, std::size_t j) {
  for (std::size_t t = 1; t < j; ++t)
    if (!p.links[t].empty() && p.links[t][0].source != 0) return false;
  return true;
}

// Sets counts[t], for t = 1 .. j - 1, to the rows of the join of tables
// 0 .. t (at most limit + 1), the tables up to j forming a star (is_star):
// each of the first table's rows gives the product of the sizes of its
// groups, taken a part at a time, with nothing kept for each row.
// read_failed if `first` cannot be read.
status count_star(const join_plan& p, first_rows& first, std::size_t j, std::uint64_t limit,
                  std::vector<std::uint64_t>& counts) {
  const std::uint64_t cap = limit + 1;
  counts.assign(j, 0);
  first_part f(p, first.most_part_rows());
  return for_each_part(first, f, [&](const relation& part) {
    for (std::size_t r = 0; r < part.row_count(); ++r) {
      std::uint64_t ways = 1;
      for (std::size_t t = 1; t < j && ways > 0; ++t) {
        const join_level& lvl = *p.levels[t];
        std::uint64_t matches = p.tables[t]->rows().size();
        if (lvl.keyed()) {
          const std::uint32_t g = f.groups(t)[r];
          matches = g == key_index::none ? 0 : lvl.index->group_size(g);
        }
        ways = std::min(saturating_product(ways, matches), cap);
        counts[t] = std::min(saturating_sum(counts[t], ways), cap);
      }
    }
    return true;
  });
}

}  // namespace

status check_size(join_plan& p, first_rows& first, std::uint64_t limit, live_rows& live,
                  std::uint64_t& visited) {
  const std::size_t n = p.tables.size();
  // Most folds are settled by a bound on each join's size: the join before
  // it times the largest group of the table that a row can match.
  std::uint64_t bound = p.first_rows;
  bool settled = true;
  for (std::size_t i = 1; i < n && settled; ++i) {
    const join_level& lvl = *p.levels[i];
    bound = saturating_product(
        bound, lvl.keyed() ? lvl.index->largest_group() : p.tables[i]->rows().size());
    settled = bound <= limit;
  }
  if (settled) return status();

  std::vector<std::size_t> sizes(n);
  sizes[0] = p.first_rows;
  for (std::size_t t = 1; t < n; ++t) sizes[t] = p.tables[t]->rows().size();
  // The counting needs the group of each of the first table's rows in the
  // levels keyed on it, all at once.
  std::size_t j = 1;
  while (j < n && p.links[j].size() <= 1) ++j;
  bool from_first = false;
  for (std::size_t t = 1; t < j; ++t)
    for (const key_link& link : p.links[t]) from_first = from_first || link.source == 0;
  std::uint64_t count = 1;  // of the first table alone, as far as the loops below care
  if (from_first && is_star(p, j)) {
    std::vector<std::uint64_t> counts;
    const status read = count_star(p, first, j, limit, counts);
    if (!read.ok()) return read;
    for (std::size_t t = 1; t < j; ++t) {
      count = counts[t];
      if (count == 0 || count > limit) break;
    }
  } else {
    // The first table's groups in the levels keyed on it, for the whole
    // table at once, while the fold is counted.
    first_part whole(p, 0);
    if (from_first) {
      const status read = whole.bind_whole(first);
      if (!read.ok()) return read;
    }
    // The plan's links, those from the first table to its whole rows (none
    // where no level up to j is keyed on it).
    std::vector<table_links> links(j);
    for (std::size_t t = 1; t < j; ++t) links[t] = whole.links(t);
    fold_counter counter(sizes, limit);
    for (std::size_t t = 1; t < j; ++t) {
      count = counter.add(links[t]);
      if (count == 0 || count > limit) break;
    }
  }
  if (count > limit) return status::no_memory();
  if (count == 0 || j == n) return status();  // every join after an empty one is empty
  // Table j's key comes from several tables: the joins from it on are
  // counted by visiting the rows of the joins before them, those that the
  // semi-joins up to table j leave. A row they drop is in none of the joins
  // from j on, so it counts for none of them.
  reduce_to_joined(p.links, j, live);
  if (live.first_empty() <= j) return status();
  keep_live_rows(p, live);
  p.live_through = j;
  const status result = counts_within(p, first, j, limit, visited);
  p.live_through = 0;
  return result;
}

}  // namespace natjoin
