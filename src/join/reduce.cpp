#include "join/reduce.h"

#include <vector>

namespace natjoin {

void keep_live_rows(join_plan& p, const live_rows& live) {
  const std::size_t n = p.tables.size();
  for (std::size_t t = 1; t < n; ++t) {
    join_level& lvl = *p.levels[t];
    if (!lvl.keyed()) {
      if (live.count(t) == lvl.all_rows.size()) continue;
      pod_array<std::uint32_t> kept;
      for (std::uint32_t r : lvl.all_rows)
        if (live.live(t, r)) kept.push_back(r);
      lvl.all_rows = std::move(kept);
      continue;
    }
    if (live.count(t) == p.tables[t]->rows().size()) continue;
    lvl.index->keep_rows(live.flags(t));
    // The first table's rows are told apart by whether their groups have
    // rows left, in these indexes too (see join/first_part.h).
    for (auto& part : lvl.parts) part.index->keep_rows(live.flags(t));
  }
}

namespace {

// Where every group of a level keyed on one table has one row, its source
// rows look that row up directly (join_level::source_row_is_row).
void look_up_single_rows(join_plan& p) {
  for (std::size_t t = 1; t < p.tables.size(); ++t) {
    join_level& lvl = *p.levels[t];
    if (lvl.source < 0 || lvl.index->largest_group() != 1) continue;
    lvl.source_row_is_row = true;
    const key_index& index = *lvl.index;
    if (index.one_row_each()) continue;  // each group's number is its row's
    if (lvl.source == 0) {
      // Looked up as each part comes, in this array of one entry a group,
      // in place of the index's two.
      lvl.row_of_group.reserve(index.groups());
      for (std::uint32_t g = 0; g < index.groups(); ++g)
        lvl.row_of_group.push_back(index.group_size(g) == 1 ? *index.rows_begin(g) : key_index::none);
      continue;
    }
    if (index.indexed_rows() == index.groups()) {
      // As many rows as groups, none of more than one: one row each.
      for (std::uint32_t& g : lvl.group_of_source_row)
        if (g != key_index::none) g = *index.rows_begin(g);
    } else {
      for (std::uint32_t& g : lvl.group_of_source_row)
        if (g != key_index::none) g = index.group_size(g) == 1 ? *index.rows_begin(g) : key_index::none;
    }
  }
}

}  // namespace

void reduce_plan(join_plan& p, live_rows& live) {
  const std::size_t n = p.tables.size();
  reduce_to_joined(p.links, n - 1, live);
  p.empty = live.first_empty() < n;
  if (p.empty) return;  // nothing is joined
  keep_live_rows(p, live);
  look_up_single_rows(p);
  p.live_through = n - 1;
}

}  // namespace natjoin
