#include "join/check.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/capped.h"
#include "base/copy_bytes.h"
#include "base/worker_pool.h"
#include "io/progress.h"
#include "join/first_part.h"
#include "join/first_rows.h"
#include "join/fold_count.h"
#include "join/nested_loops.h"
#include "join/semi_join.h"

namespace natjoin {

namespace {

// The links of every level of `p`, those from the first table pointing at
// no groups.
std::vector<table_links> links_of_levels(const prepared_join& p) {
  std::vector<table_links> links(p.tables.size());
  for (std::size_t t = 1; t < p.tables.size(); ++t) links[t] = p.links(t);
  return links;
}

// Counts the rows of the joins of levels 0 .. j, for every j >= from, by
// walking the rows of the joins before them (see counts_within).
class join_counter {
 public:
  join_counter(const prepared_join& p, const first_part& f, join_cursor& c, std::size_t from,
               std::uint64_t limit)
      : p_(p), f_(f), c_(c), from_(from), limit_(limit), independent_(p.tables.size(), true),
        count_(p.tables.size(), 0), weight_(p.tables.size()) {
    // Where no later level's key comes from level i, which of its matching
    // rows is taken changes nothing further on: one of them is followed,
    // and what it leads to counts once for each. Cartesian products are
    // then counted by multiplying, not by walking their rows.
    for (std::size_t j = 1; j < p.tables.size(); ++j)
      for (std::uint32_t t : p.levels[j].key_tables) independent_[t] = false;
    // No level's key comes from the first: its rows are all live, and only
    // the first is followed, standing for all of them.
    weight_[0] = independent_[0] ? p.first_row_count : 1;
  }

  bool took(std::size_t i) {
    // The first table's first row stands for all where it is independent.
    if (i == 0 && independent_[0] && took_first_) return false;
    took_first_ = true;
    return true;
  }

  status opened(std::size_t i) {
    const std::uint64_t matches = c_.end[i] - c_.next[i];
    count_[i] = capped_sum(count_[i], capped_product(matches, weight_[i - 1]));
    if (i >= from_ && count_[i] > limit_) return status::no_memory();
    weight_[i] = weight_[i - 1];
    if (independent_[i] && matches > 0) {
      weight_[i] = capped_product(weight_[i], matches);
      c_.end[i] = c_.next[i] + 1;
    }
    return status();
  }

  // The last level's matches are counted, not walked.
  status reached() {
    matching_rows(p_, f_, c_, p_.last());
    return opened(p_.last());
  }

  // Whether the walk is over for all the first table's rows.
  bool done() const { return independent_[0] && took_first_; }

 private:
  const prepared_join& p_;
  const first_part& f_;
  join_cursor& c_;
  std::size_t from_;
  std::uint64_t limit_;
  std::vector<bool> independent_;
  std::vector<std::uint64_t> count_;
  std::vector<std::uint64_t> weight_;  // how many joined rows one row at level i stands for
  bool took_first_ = false;
};

// Whether the joins of levels 0 .. j, for every j >= from, have at most
// `limit` rows, counted by walking the rows of the joins before them, the
// first table's a part at a time from `first`: no_memory if one has more,
// read_failed if `first` cannot be read. Rows dropped from p's levels, and
// the first table's rows that p.live_through() tells dropped, count for
// nothing: only right where they are in none of those joins.
// REQUIRES: at least three levels, the walk going down to the one before
// the last.
status counts_within(const prepared_join& p, first_rows& first, std::size_t from,
                     std::uint64_t limit, std::uint64_t& visited) {
  assert(p.tables.size() >= 3);
  join_cursor c(p);
  first_part f(p, first.most_part_rows());
  join_counter counter(p, f, c, from, limit);
  status counted;
  const status read = for_each_part(first, f, [&](const relation&) {
    counted = walk_rows(p, f, c, p.last() - 1, counter);
    return counted.ok() && !counter.done();
  });
  visited += c.visited;
  return read.ok() ? counted : read;
}

// Whether each of levels 1 .. j - 1 is keyed on the first table or on
// nothing: a star, whose joins' row counts are sums over the first table's
// rows alone.
bool is_star(const prepared_join& p, std::size_t j) {
  for (std::size_t t = 1; t < j; ++t)
    if (p.levels[t].keyed() && p.levels[t].source != 0) return false;
  return true;
}

// Adds to counts[t], for t = 1 .. j - 1, the rows of the join of levels
// 0 .. t that the rows of `part` start (at most `cap` in all), bound in
// `f`: each row gives the product of the sizes of its groups.
void add_star_counts(const prepared_join& p, const relation& part, const first_part& f,
                     std::size_t j, std::uint64_t cap, std::vector<std::uint64_t>& counts) {
  for (std::size_t r = 0; r < part.row_count(); ++r) {
    std::uint64_t ways = 1;
    for (std::size_t t = 1; t < j && ways > 0; ++t) {
      std::uint64_t matches = p.tables[t]->rows().size();
      if (p.levels[t].keyed()) {
        const std::uint32_t g = f.groups(t)[r];
        matches = g == key_index::none ? 0 : p.rows(t).index->group_size(g);
      }
      ways = capped_product(ways, matches, cap);
      counts[t] = capped_sum(counts[t], ways, cap);
    }
  }
}

// Sets counts[t], for t = 1 .. j - 1, to the rows of the join of levels
// 0 .. t (at most limit + 1), the levels up to j forming a star (is_star):
// each of the first table's rows gives the product of the sizes of its
// groups, taken a part at a time, with nothing kept for each row; where
// the first table is read again, its parts on every worker of `pool`,
// each worker's sums added up at the end (sums of counts, the same in any
// order). read_failed if `first` cannot be read.
status count_star(const prepared_join& p, first_rows& first, std::size_t j, std::uint64_t limit,
                  std::vector<std::uint64_t>& counts, worker_pool* pool) {
  const std::uint64_t cap = limit + 1;
  counts.assign(j, 0);
  const std::size_t workers =
      pool == nullptr || first.held() ? 1 : std::min(pool->size(), first.parts());
  if (workers <= 1) {
    first_part f(p, first.most_part_rows());
    return for_each_part(first, f, [&](const relation& part) {
      add_star_counts(p, part, f, j, cap, counts);
      return true;
    });
  }
  // A worker's room: its part's lines and rows, their groups, its sums.
  struct room {
    room(const prepared_join& p, const first_rows& first, std::size_t j)
        : rows(first.part_room()), bound(p, first.most_part_rows()), counts(j, 0) {
      lines.reserve(first.most_part_lines() + text_slack);
    }
    pod_array<char> lines;
    relation rows;
    first_part bound;
    std::vector<std::uint64_t> counts;
  };
  std::vector<std::unique_ptr<room>> rooms;
  for (std::size_t w = 0; w < workers; ++w) rooms.push_back(std::make_unique<room>(p, first, j));
  std::mutex taking;
  status read;
  first.rewind();
  auto work = [&](std::size_t w) {
    if (w >= rooms.size()) return;
    room& me = *rooms[w];
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(taking);
        std::string_view lines;
        if (read.ok()) read = first.next_lines(lines);
        if (!read.ok() || lines.empty()) return;
        me.lines.clear();
        me.lines.append(lines.data(), lines.size());
      }
      const status made = first.make_rows(std::string_view(me.lines.data(), me.lines.size()), me.rows);
      if (!made.ok()) {
        std::lock_guard<std::mutex> lock(taking);
        if (read.ok()) read = made;
        return;
      }
      me.bound.bind(me.rows);
      add_star_counts(p, me.rows, me.bound, j, cap, me.counts);
    }
  };
  pool->run(work);
  if (!read.ok()) return read;
  for (const auto& r : rooms)
    for (std::size_t t = 1; t < j; ++t) counts[t] = capped_sum(counts[t], r->counts[t], cap);
  return status();
}

// The rows of the join of levels 0 .. j - 1 (at most limit + 1), from the
// sizes of key groups, each of levels 1 .. j - 1 keyed on at most one
// earlier table; or the count of the first empty join before it. Where a
// level is keyed on the first table, the first table's rows are read for
// it from `first`: read_failed if they cannot be.
result<std::uint64_t> count_from_groups(const prepared_join& p, first_rows& first, std::size_t j,
                                        std::uint64_t limit, worker_pool* pool) {
  bool from_first = false;
  for (std::size_t t = 1; t < j; ++t) from_first = from_first || p.levels[t].source == 0;
  std::uint64_t count = 1;  // of the first table alone, as far as the loops below care
  if (from_first && is_star(p, j)) {
    std::vector<std::uint64_t> counts;
    const status read = count_star(p, first, j, limit, counts, pool);
    if (!read.ok()) return read;
    for (std::size_t t = 1; t < j; ++t) {
      count = counts[t];
      if (count == 0 || count > limit) break;
    }
    return count;
  }
  // The first table's groups in the levels keyed on it, for the whole
  // table at once, while the fold is counted.
  first_part whole(p, 0);
  if (from_first) {
    const status read = whole.bind_whole(first);
    if (!read.ok()) return read;
  }
  // The links, those from the first table to its whole rows (none where
  // no level up to j is keyed on it).
  std::vector<table_links> links(j);
  for (std::size_t t = 1; t < j; ++t) links[t] = whole.links(t);
  std::vector<std::size_t> sizes(p.tables.size());
  sizes[0] = p.first_row_count;
  for (std::size_t t = 1; t < p.tables.size(); ++t) sizes[t] = p.tables[t]->rows().size();
  fold_counter counter(sizes, limit);
  for (std::size_t t = 1; t < j; ++t) {
    count = counter.add(links[t]);
    if (count == 0 || count > limit) break;
  }
  return count;
}

// Whether a bound settles that every join of the fold is within `limit`:
// each join is at most the join before it times the largest group of the
// level that a row can match.
bool bound_settles(const prepared_join& p, std::uint64_t limit) {
  std::uint64_t bound = p.first_row_count;
  for (std::size_t i = 1; i < p.tables.size(); ++i) {
    const level_rows& rows = p.rows(i);
    bound = capped_product(bound, rows.index ? rows.index->largest_group() : rows.all_rows.size());
    if (bound > limit) return false;
  }
  return true;
}

}  // namespace

result<std::unique_ptr<prepared_join>> check_join(join_plan&& plan, first_rows& first,
                                                  std::uint64_t limit, std::uint64_t& visited,
                                                  worker_pool* pool) {
  run_progress().stage("ellenorzes", "sor", first.size());
  auto join = std::unique_ptr<prepared_join>(new prepared_join(std::move(plan)));
  const std::size_t n = join->tables.size();
  std::vector<std::size_t> sizes(n);
  sizes[0] = first.size();
  for (std::size_t t = 1; t < n; ++t) sizes[t] = join->tables[t]->rows().size();
  // The first table's rows are told apart as each part of them comes.
  live_rows live(sizes, false);
  // Drops the rows that reach no row of the join of levels 0 .. through,
  // and gives back the join without them; an empty one where some join of
  // the fold is empty.
  auto reduce = [&](std::size_t through, bool final) {
    reduce_to_joined(links_of_levels(*join), through, live);
    if (live.first_empty() <= through)
      return std::unique_ptr<prepared_join>(
          new prepared_join(prepared_join::without_rows(std::move(*join))));
    return std::unique_ptr<prepared_join>(new prepared_join(std::move(*join), live, through, final));
  };

  if (!bound_settles(*join, limit)) {
    // The counting from key groups goes up to the first level whose key
    // comes from several tables.
    std::size_t j = 1;
    while (j < n && !join->levels[j].keyed_on_several()) ++j;
    result<std::uint64_t> count = count_from_groups(*join, first, j, limit, pool);
    if (!count.ok()) return count.failure();
    if (count.value() > limit) return status::no_memory();
    // Every join after an empty one is empty; past j, the joins are counted
    // by walking the rows of the joins before them that the semi-joins up
    // to level j leave: a row they drop is in none of the joins from j on.
    if (count.value() != 0 && j < n) {
      join = reduce(j, false);
      if (join->empty()) return join;
      const status within = counts_within(*join, first, j, limit, visited);
      if (!within.ok()) return within;
    }
  }
  return reduce(n - 1, true);
}

}  // namespace natjoin
