#include "join/first_part.h"

#include <algorithm>
#include <cassert>

namespace natjoin {

template <typename Visit>
void first_part::for_each_index(Visit visit) {
  const prepared_join& p = *join_;
  for (std::size_t t = 1; t < p.tables.size(); ++t) {
    const level_rows& rows = p.rows(t);
    if (p.levels[t].source == 0) visit(of_level_[t], *rows.index, p.levels[t].key_columns, t);
    for (std::size_t k = 0; k < rows.source_keys.size(); ++k)
      if (rows.source_keys[k].source == 0)
        visit(of_source_key_[t][k], *rows.source_keys[k].index, rows.source_keys[k].columns, t);
  }
}

first_part::first_part(const prepared_join& p, std::size_t rows)
    : join_(&p), part_(p.tables[0]), of_level_(p.tables.size()), of_source_key_(p.tables.size()) {
  for (std::size_t t = 1; t < p.tables.size(); ++t)
    of_source_key_[t].resize(p.rows(t).source_keys.size());
  std::size_t widest = 1;
  for_each_index([&](row_groups& g, const key_index&, const std::vector<std::uint32_t>& columns,
                     std::size_t) {
    g.found.reserve(rows);
    widest = std::max(widest, columns.size());
  });
  live_.reserve(rows);
  room_ = key_index::lookup_room(widest, p.tables[0]->attrs().size());
}

void first_part::bind(const relation& part) {
  const prepared_join& p = *join_;
  part_ = &part;
  for_each_index([&](row_groups& g, const key_index& index,
                     const std::vector<std::uint32_t>& columns, std::size_t) {
    g.found.clear();
    g.misses = index.find_rows(part.rows(), columns, g.found, room_);
  });
  // Groups of one row each: the row stands in place of its group, none
  // where the reduction left the group empty; a group's number is its
  // row's where every row is a group of its own.
  for (std::size_t t : p.keyed_on_first) {
    const single_row_lookup& single = p.single_rows(t);
    if (!single.used || single.row_of_group.empty()) continue;
    const std::uint32_t* row = single.row_of_group.data();
    for (std::uint32_t& g : of_level_[t].found)
      if (g != key_index::none) g = row[g];
  }
  find_live();
}

void first_part::find_live() {
  // A row is live while each level up to live_through() that is keyed on
  // the first has a live row in its group: the reduction has left only
  // live rows in the groups. Most reductions leave no group empty, and
  // then only rows without a group are dropped.
  const prepared_join& p = *join_;
  live_.clear();
  if (p.live_through() == 0) return;
  const std::size_t n = part_->row_count();
  bool any_dropped = false;
  live_.assign(n, 1);
  std::uint8_t* live = live_.data();
  for_each_index([&](row_groups& rg, const key_index& index, const std::vector<std::uint32_t>&,
                     std::size_t t) {
    if (t > p.live_through()) return;
    const std::uint32_t* g = rg.found.data();
    const bool single_rows = &rg == &of_level_[t] && p.single_rows(t).used;
    if (single_rows || !index.has_empty_group()) {
      if (rg.misses == 0 && !single_rows) return;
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
  assert(join_->live_through() == 0);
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
    g.found = pod_array<std::uint32_t>();
    g.found.reserve(first.size());
    g.misses = 0;
  });
  for (; part != nullptr; read = first.next(part)) {
    if (!read.ok()) return read;
    for_each_index([&](row_groups& g, const key_index& index,
                       const std::vector<std::uint32_t>& columns, std::size_t) {
      g.misses += index.find_rows(part->rows(), columns, g.found, room_);
    });
  }
  if (!read.ok()) return read;
  part_ = &first.header();  // the rows themselves are not held
  live_.clear();
  return status();
}

table_links first_part::links(std::size_t t) const {
  assert(!join_->single_rows(t).used);
  return links_of(join_->levels[t], join_->rows(t), [&](std::size_t key) {
    const row_groups& g = key == whole_key ? of_level_[t] : of_source_key_[t][key];
    return first_table_groups{&g.found, &g.misses};
  });
}

}  // namespace natjoin
