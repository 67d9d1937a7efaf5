#include "join/fold_count.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include "base/capped.h"

namespace natjoin {

namespace {

// Counts and weights are kept at most `cap`, at most 2^32: capped, they are
// exact below the cap, and at the cap exactly when the true value reaches
// it.

constexpr std::size_t no_table = std::numeric_limits<std::size_t>::max();

}  // namespace

fold_counter::fold_counter(std::vector<std::size_t> table_rows, std::uint64_t limit)
    : rows_(std::move(table_rows)), cap_(limit + 1) {
  assert(limit < (std::uint64_t(1) << 32) && !rows_.empty());
  const std::size_t n = rows_.size();
  up_.assign(n, nullptr);
  depth_.assign(n, 0);
  tree_.assign(n, 0);
  below_.resize(n);
  weight_.resize(n);
  root_.assign(n, 0);
  while (leaves_ < n) leaves_ *= 2;
  product_.assign(2 * leaves_, 1);
  set_tree_count(0, std::min<std::uint64_t>(rows_[0], cap_));
}

std::uint64_t fold_counter::add(const table_links& links) {
  assert(links.size() <= 1 && added_ < rows_.size());
  const std::size_t j = added_++;
  if (links.empty()) {
    tree_[j] = static_cast<std::uint32_t>(j);
    root_[j] = static_cast<std::uint32_t>(j);
    set_tree_count(j, std::min<std::uint64_t>(rows_[j], cap_));
    return product_[1];
  }
  const key_link& link = links[0];
  const std::size_t s = link.source;
  assert(s < j);
  move_root_to(s);
  up_[j] = &link;
  depth_[j] = depth_[s] + 1;
  tree_[j] = tree_[s];
  below_[s].push_back(static_cast<std::uint32_t>(j));
  // s is its tree's root: each of its rows now also picks one of the rows
  // of its group in j, whose own weights are all 1.
  weights& w = weight_[s];
  if (w.empty()) w.assign(rows_[s], 1);
  const pod_array<std::uint32_t>& group = *link.source_groups;
  std::uint64_t sum = 0;
  for (std::size_t x = 0; x < rows_[s]; ++x) {
    const std::uint32_t g = group[x];
    w[x] = g == key_index::none ? 0 : capped_product(w[x], link.index->group_size(g), cap_);
    sum = capped_sum(sum, w[x], cap_);
  }
  set_tree_count(tree_[s], sum);
  return product_[1];
}

void fold_counter::multiply_by_neighbour(std::size_t t, std::size_t u, weights& w) {
  weights& sums = scratch_;
  if (up_[u] != nullptr && up_[u]->source == t) {
    // u hangs below t: a row of t picks any row of its group in u.
    const key_link& link = *up_[u];
    const key_index& index = *link.index;
    sums.assign(index.groups(), 0);
    for (std::uint32_t g = 0; g < index.groups(); ++g)
      index.for_rows_of_group(g, [&](std::uint32_t y) { sums[g] = capped_sum(sums[g], weight(u, y), cap_); });
    const pod_array<std::uint32_t>& group = *link.source_groups;
    for (std::size_t x = 0; x < rows_[t]; ++x)
      w[x] = group[x] == key_index::none ? 0 : capped_product(w[x], sums[group[x]], cap_);
    return;
  }
  // t hangs below u: a row of t picks any row of u whose group it is in.
  assert(up_[t] != nullptr && up_[t]->source == u);
  const key_link& link = *up_[t];
  const key_index& index = *link.index;
  sums.assign(index.groups(), 0);
  const pod_array<std::uint32_t>& group = *link.source_groups;
  for (std::size_t x = 0; x < rows_[u]; ++x)
    if (group[x] != key_index::none) sums[group[x]] = capped_sum(sums[group[x]], weight(u, x), cap_);
  for (std::uint32_t g = 0; g < index.groups(); ++g)
    index.for_rows_of_group(g, [&](std::uint32_t y) { w[y] = capped_product(w[y], sums[g], cap_); });
}

void fold_counter::reweigh(std::size_t t, std::size_t skip) {
  weights w(rows_[t], 1);
  if (up_[t] != nullptr && up_[t]->source != skip) multiply_by_neighbour(t, up_[t]->source, w);
  for (std::uint32_t c : below_[t])
    if (c != skip) multiply_by_neighbour(t, c, w);
  weight_[t] = std::move(w);
}

void fold_counter::move_root_to(std::size_t s) {
  const std::size_t tree = tree_[s];
  const std::size_t a = root_[tree];
  if (a == s) return;
  // The way from the old root a to s: up from both to where they meet.
  std::vector<std::size_t> from_a, from_s;
  std::size_t x = a, y = s;
  while (depth_[x] > depth_[y]) {
    from_a.push_back(x);
    x = up_[x]->source;
  }
  while (depth_[y] > depth_[x]) {
    from_s.push_back(y);
    y = up_[y]->source;
  }
  while (x != y) {
    from_a.push_back(x);
    from_s.push_back(y);
    x = up_[x]->source;
    y = up_[y]->source;
  }
  from_a.push_back(x);
  from_a.insert(from_a.end(), from_s.rbegin(), from_s.rend());
  // Each table on the way, from the old root on, now looks towards the
  // next: its weights leave out that neighbour, whose weights come after.
  for (std::size_t k = 0; k + 1 < from_a.size(); ++k) reweigh(from_a[k], from_a[k + 1]);
  reweigh(s, no_table);
  root_[tree] = static_cast<std::uint32_t>(s);
}

void fold_counter::set_tree_count(std::size_t root, std::uint64_t count) {
  std::size_t i = leaves_ + root;
  product_[i] = count;
  for (i /= 2; i >= 1; i /= 2) product_[i] = capped_product(product_[2 * i], product_[2 * i + 1], cap_);
}

}  // namespace natjoin
