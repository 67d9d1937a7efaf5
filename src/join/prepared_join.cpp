#include "join/prepared_join.h"

#include <utility>

namespace natjoin {

namespace {

// `rows` without the rows of level t that `live` has dropped: out of the
// groups of its indexes, or of its list of all rows. The groups of a
// source's dropped rows stay: the joining never reaches those rows.
void drop_dead_rows(level_rows& rows, std::size_t t, const relation& table, const live_rows& live) {
  if (!rows.index) {
    if (live.count(t) == rows.all_rows.size()) return;
    pod_array<std::uint32_t> kept;
    for (std::uint32_t r : rows.all_rows)
      if (live.live(t, r)) kept.push_back(r);
    rows.all_rows = std::move(kept);
    return;
  }
  if (live.count(t) == table.rows().size()) return;
  *rows.index = std::move(*rows.index).without_dead_rows(live.flags(t));
  // The first table's rows are told apart by whether their groups have
  // rows left, in these indexes too (see join/first_part.h).
  for (source_key& key : rows.source_keys)
    *key.index = std::move(*key.index).without_dead_rows(live.flags(t));
}

// How level t, laid out as `lvl` with rows `rows`, is looked up where its
// groups are of one row each; not used otherwise. Where its source is a
// later table, takes over the group of each source row.
single_row_lookup look_up_single_rows(const join_level& lvl, level_rows& rows) {
  single_row_lookup lookup;
  if (lvl.source < 0 || rows.index->largest_group() != 1) return lookup;
  lookup.used = true;
  const key_index& index = *rows.index;
  if (lvl.source == 0) {
    // Each part's rows look their row up as the part comes; a group's
    // number is its row's where every row is a group of its own.
    if (index.one_row_each()) return lookup;
    lookup.row_of_group.reserve(index.groups());
    for (std::uint32_t g = 0; g < index.groups(); ++g)
      lookup.row_of_group.push_back(index.group_size(g) == 1 ? *index.rows_begin(g) : key_index::none);
    return lookup;
  }
  // The groups become the rows in the memory they took.
  lookup.row_of_source_row = std::move(rows.group_of_source_row);
  rows.source_rows_without_group = 0;
  if (index.one_row_each()) return lookup;
  const bool one_each = index.indexed_rows() == index.groups();  // no group left empty
  for (std::uint32_t& g : lookup.row_of_source_row) {
    if (g == key_index::none) continue;
    g = one_each || index.group_size(g) == 1 ? *index.rows_begin(g) : key_index::none;
  }
  return lookup;
}

}  // namespace

prepared_join::prepared_join(join_plan&& plan)
    : join_layout(std::move(plan.layout)), rows_(std::move(plan.rows)), single_(tables.size()) {}

prepared_join::prepared_join(prepared_join&& before, const live_rows& live, std::size_t through,
                             bool final)
    : prepared_join(std::move(before)) {
  assert(through >= live_through_ && !final_);
  for (std::size_t t = 1; t < tables.size(); ++t) drop_dead_rows(rows_[t], t, *tables[t], live);
  live_through_ = through;
  final_ = final;
  if (!final) return;
  for (std::size_t t = 1; t < tables.size(); ++t) single_[t] = look_up_single_rows(levels[t], rows_[t]);
}

prepared_join prepared_join::without_rows(prepared_join&& before) {
  prepared_join empty(std::move(before));
  empty.empty_ = true;
  empty.final_ = true;
  return empty;
}

}  // namespace natjoin
