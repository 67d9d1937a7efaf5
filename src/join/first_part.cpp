#include "join/first_part.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

namespace natjoin {

namespace {

// Calls visit(groups, misses, index, columns, t) for each array of groups
// over the first table's rows: of each level t keyed on it alone, and of
// each part of a level's key that comes from it.
template <typename Visit>
void for_each_first_link(join_plan& p, Visit visit) {
  for (std::size_t t = 1; t < p.tables.size(); ++t) {
    join_level& lvl = *p.levels[t];
    if (lvl.source == 0)
      visit(lvl.group_of_source_row, lvl.source_rows_without_group, *lvl.index, lvl.key_columns, t);
    for (join_level::key_part& part : lvl.parts)
      if (part.source == 0) visit(part.groups, part.misses, *part.index, part.columns, t);
  }
}

}  // namespace

void make_first_part_room(join_plan& p, std::size_t rows) {
  std::size_t widest = 1;
  for_each_first_link(p, [&](pod_array<std::uint32_t>& groups, std::size_t&, const key_index&,
                             const std::vector<std::uint32_t>& columns, std::size_t) {
    groups.reserve(rows);
    widest = std::max(widest, columns.size());
  });
  p.first_live.reserve(rows);
  p.first_room = key_index::lookup_room(widest, p.tables[0]->attrs().size());
}

void bind_first_part(join_plan& p, const relation& part) {
  p.tables[0] = &part;
  const std::size_t n = part.row_count();
  for_each_first_link(p, [&](pod_array<std::uint32_t>& groups, std::size_t& misses,
                             const key_index& index, const std::vector<std::uint32_t>& columns,
                             std::size_t) {
    groups.clear();
    misses = index.find_rows(part.rows(), columns, groups, p.first_room);
  });

  // Groups of one row each: the row stands in place of its group, none
  // where the reduction left the group empty.
  for (std::size_t t = 1; t < p.tables.size(); ++t) {
    join_level& lvl = *p.levels[t];
    if (lvl.source != 0 || !lvl.source_row_is_row || lvl.index->one_row_each()) continue;
    const std::uint32_t* row = lvl.row_of_group.data();
    for (std::uint32_t& g : lvl.group_of_source_row)
      if (g != key_index::none) g = row[g];
  }

  // A row is live while each table up to live_through that is keyed on the
  // first has a live row in its group: the reduction has left only live
  // rows in the groups. Most reductions leave no group empty, and then
  // only rows without a group are dropped.
  p.first_live.clear();
  if (p.live_through == 0) return;
  bool any_dropped = false;
  p.first_live.assign(n, 1);
  std::uint8_t* live = p.first_live.data();
  for_each_first_link(p, [&](pod_array<std::uint32_t>& groups, std::size_t& misses,
                             const key_index& index, const std::vector<std::uint32_t>&,
                             std::size_t t) {
    if (t > p.live_through) return;
    const std::uint32_t* g = groups.data();
    const bool rows_in_place = &groups == &p.levels[t]->group_of_source_row &&
                               p.levels[t]->source_row_is_row;
    if (rows_in_place || !index.has_empty_group()) {
      if (misses == 0 && !rows_in_place) return;
      for (std::size_t r = 0; r < n; ++r)
        if (g[r] == key_index::none) live[r] = 0, any_dropped = true;
      return;
    }
    for (std::size_t r = 0; r < n; ++r)
      if (g[r] == key_index::none || index.group_size(g[r]) == 0) live[r] = 0, any_dropped = true;
  });
  if (!any_dropped) p.first_live.clear();
}

status bind_whole_first(join_plan& p, first_rows& first) {
  assert(p.live_through == 0);
  first.rewind();
  const relation* part = nullptr;
  status read = first.next(part);
  if (!read.ok()) return read;
  if (first.held()) {
    if (part != nullptr) bind_first_part(p, *part);
    return status();
  }
  // Each part's groups are gathered, in order, into arrays for the whole
  // table, which then take the place of the levels' own.
  std::vector<pod_array<std::uint32_t>> whole;
  std::vector<std::size_t> misses;
  for_each_first_link(p, [&](pod_array<std::uint32_t>&, std::size_t&, const key_index&,
                             const std::vector<std::uint32_t>&, std::size_t) {
    whole.emplace_back();
    whole.back().reserve(first.size());
    misses.push_back(0);
  });
  for (; part != nullptr; read = first.next(part)) {
    if (!read.ok()) return read;
    bind_first_part(p, *part);
    std::size_t k = 0;
    for_each_first_link(p, [&](pod_array<std::uint32_t>& groups, std::size_t& missing,
                               const key_index&, const std::vector<std::uint32_t>&, std::size_t) {
      whole[k].append(groups.data(), groups.size());
      misses[k++] += missing;
    });
  }
  if (!read.ok()) return read;
  std::size_t k = 0;
  for_each_first_link(p, [&](pod_array<std::uint32_t>& groups, std::size_t& missing,
                             const key_index&, const std::vector<std::uint32_t>&, std::size_t) {
    groups = std::move(whole[k]);
    missing = misses[k++];
  });
  p.tables[0] = &first.header();  // the last part's room is read again
  return status();
}

void release_whole_first(join_plan& p, const first_rows& first) {
  if (first.held()) return;
  for_each_first_link(p, [&](pod_array<std::uint32_t>& groups, std::size_t&, const key_index&,
                             const std::vector<std::uint32_t>&, std::size_t) {
    groups = pod_array<std::uint32_t>();
  });
  make_first_part_room(p, first.most_part_rows());
}

}  // namespace natjoin
