#include "join/first_part.h"

#include <algorithm>
#include <cassert>

namespace natjoin {

template <typename Visit>
void first_part::for_each_index(Visit visit) {
  const join_plan& p = *plan_;
  for (std::size_t t = 1; t < p.tables.size(); ++t) {
    const join_level& lvl = *p.levels[t];
    if (lvl.source == 0) visit(of_level_[t], *lvl.index, lvl.key_columns, t);
    for (std::size_t k = 0; k < lvl.parts.size(); ++k)
      if (lvl.parts[k].source == 0)
        visit(of_key_part_[t][k], *lvl.parts[k].index, lvl.parts[k].columns, t);
  }
}

first_part::first_part(const join_plan& p, std::size_t rows)
    : plan_(&p), part_(p.tables[0]), of_level_(p.tables.size()), of_key_part_(p.tables.size()) {
  for (std::size_t t = 1; t < p.tables.size(); ++t) of_key_part_[t].resize(p.levels[t]->parts.size());
  std::size_t widest = 1;
  for_each_index([&](row_groups& g, const key_index&, const std::vector<std::uint32_t>& columns,
                     std::size_t) {
    g.groups.reserve(rows);
    widest = std::max(widest, columns.size());
  });
  live_.reserve(rows);
  room_ = key_index::lookup_room(widest, p.tables[0]->attrs().size());
}

void first_part::bind(const relation& part) {
  const join_plan& p = *plan_;
  part_ = &part;
  for_each_index([&](row_groups& g, const key_index& index,
                     const std::vector<std::uint32_t>& columns, std::size_t) {
    g.groups.clear();
    g.misses = index.find_rows(part.rows(), columns, g.groups, room_);
  });
  // Groups of one row each: the row stands in place of its group, none
  // where the reduction left the group empty.
  for (std::size_t t : p.keyed_on_first) {
    const join_level& lvl = *p.levels[t];
    if (!lvl.source_row_is_row || lvl.index->one_row_each()) continue;
    const std::uint32_t* row = lvl.row_of_group.data();
    for (std::uint32_t& g : of_level_[t].groups)
      if (g != key_index::none) g = row[g];
  }
  find_live();
}

void first_part::find_live() {
  // A row is live while each table up to live_through that is keyed on the
  // first has a live row in its group: the reduction has left only live
  // rows in the groups. Most reductions leave no group empty, and then
  // only rows without a group are dropped.
  const join_plan& p = *plan_;
  live_.clear();
  if (p.live_through == 0) return;
  const std::size_t n = part_->row_count();
  bool any_dropped = false;
  live_.assign(n, 1);
  std::uint8_t* live = live_.data();
  for_each_index([&](row_groups& rg, const key_index& index, const std::vector<std::uint32_t>&,
                     std::size_t t) {
    if (t > p.live_through) return;
    const std::uint32_t* g = rg.groups.data();
    const bool rows_in_place = &rg == &of_level_[t] && p.levels[t]->source_row_is_row;
    if (rows_in_place || !index.has_empty_group()) {
      if (rg.misses == 0 && !rows_in_place) return;
      for (std::size_t r = 0; r < n; ++r)
        if (g[r] == key_index::none) live[r] = 0, any_dropped = true;
      return;
    }
    for (std::size_t r = 0; r < n; ++r)
      if (g[r] == key_index::none || index.group_size(g[r]) == 0) live[r] = 0, any_dropped = true;
  });
  if (!any_dropped) live_.clear();
}

status first_part::bind_whole(first_rows& first) {
  assert(plan_->live_through == 0);
  first.rewind();
  const relation* part = nullptr;
  status read = first.next(part);
  if (!read.ok()) return read;
  if (first.held()) {
    if (part != nullptr) bind(*part);
    return status();
  }
  // Each part's groups are appended, in order, to arrays for the whole
  // table.
  for_each_index([&](row_groups& g, const key_index&, const std::vector<std::uint32_t>&,
                     std::size_t) {
    g.groups = pod_array<std::uint32_t>();
    g.groups.reserve(first.size());
    g.misses = 0;
  });
  for (; part != nullptr; read = first.next(part)) {
    if (!read.ok()) return read;
    for_each_index([&](row_groups& g, const key_index& index,
                       const std::vector<std::uint32_t>& columns, std::size_t) {
      g.misses += index.find_rows(part->rows(), columns, g.groups, room_);
    });
  }
  if (!read.ok()) return read;
  part_ = &first.header();  // the rows themselves are not held
  live_.clear();
  return status();
}

table_links first_part::links(std::size_t t) const {
  return links_of(*plan_->levels[t], [&](std::size_t part) {
    const row_groups& g = part == whole_key ? of_level_[t] : of_key_part_[t][part];
    return first_table_groups{&g.groups, &g.misses};
  });
}

}  // namespace natjoin
