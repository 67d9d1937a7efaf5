// join/fold_count: the row counts of the joins of a fold, from the sizes of key groups, where each table's key comes from one earlier table. Throws only std::bad_alloc; one thread at a time per counter.
#ifndef NATJOIN_JOIN_FOLD_COUNT_H
#define NATJOIN_JOIN_FOLD_COUNT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "join/join_links.h"

namespace natjoin {

// The number of rows of each join of a left-to-right fold, the join of the
// tables 0 .. j for j = 1, 2, ..., found from the sizes of key groups
// without visiting the joins' rows, while each table's key comes from at
// most one earlier table. The tables then form trees: a table whose key
// comes from table s hangs below s, and a table that shares nothing with
// those before it starts a tree of its own. A join's rows are the product,
// over the trees, of the number of ways to pick a row of each of the
// tree's tables so that each agrees with the one above it; that number is
// kept as a weight on each row of each table, the number of ways to pick
// the rows of the tables beyond it, as seen from one table of the tree,
// its root. Adding a table below s moves the root to s first: the weights
// of the tables on the way there are found again, each from its
// neighbours' weights. So a table keyed on the table before it, on the
// same table as the one before, or on nothing costs a look at the rows of
// the few tables around it, and the whole fold costs that of its tables;
// keys that jump about a deep tree cost the rows of the tables on the way
// each time.
//
// Counts above `limit` are not told apart: they come back as limit + 1.
class fold_counter {
 public:
  // A fold whose first table has table_rows[0] rows; table t, when it
  // comes, has table_rows[t].
  // REQUIRES: limit < 2^32.
  fold_counter(std::vector<std::size_t> table_rows, std::uint64_t limit);

  // Adds the next table, 1 first, linked by `links` (none, or one link,
  // whose index and groups are those of the whole unreduced table) to the
  // tables before it; gives back the number of rows of the join of the
  // tables so far, or limit + 1 if it has more. The links must stay alive
  // and unchanged while the counter is used.
  // REQUIRES: links.size() <= 1; fewer tables added than table_rows holds.
  std::uint64_t add(const table_links& links);

 private:
  using weights = std::vector<std::uint64_t>;

  // The weight of row r of table t.
  std::uint64_t weight(std::size_t t, std::uint32_t r) const {
    return weight_[t].empty() ? 1 : weight_[t][r];
  }

  // Multiplies w[r], for each row r of table t, by the number of ways to
  // pick rows of the tables beyond its neighbour u, as u's weights say.
  void multiply_by_neighbour(std::size_t t, std::size_t u, weights& w);

  // Finds table t's weights again, from all its neighbours but `skip`.
  void reweigh(std::size_t t, std::size_t skip);

  // Moves the root of table s's tree to s.
  void move_root_to(std::size_t s);

  // Sets the count of the tree rooted at table `root` to `count`.
  void set_tree_count(std::size_t root, std::uint64_t count);

  std::vector<std::size_t> rows_;
  std::uint64_t cap_;  // limit + 1: every count and weight is at most this
  std::size_t added_ = 1;
  std::vector<const key_link*> up_;  // the link to the table above, or none
  std::vector<std::uint32_t> depth_;
  std::vector<std::uint32_t> tree_;  // the first table of each table's tree
  std::vector<std::vector<std::uint32_t>> below_;
  std::vector<weights> weight_;      // empty: every weight is 1
  std::vector<std::uint32_t> root_;  // for each tree's first table: where it is rooted now
  // The trees' counts, leaf t for the tree whose first table is t (1 for
  // other tables), with their products above: the fold's count is at [1].
  std::vector<std::uint64_t> product_;
  std::size_t leaves_ = 1;
  weights scratch_;  // room for a sum per group
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_FOLD_COUNT_H
