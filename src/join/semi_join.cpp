#include "join/semi_join.h"

#include <cassert>

namespace natjoin {

live_rows::live_rows(const std::vector<std::size_t>& table_rows, bool track_first)
    : flags_(table_rows.size()),
      count_(table_rows),
      first_empty_(table_rows.size()),
      track_first_(track_first) {
  for (std::size_t t = 0; t < table_rows.size(); ++t) {
    if (tracks(t)) flags_[t].assign(table_rows[t], 1);
    if (table_rows[t] == 0 && t < first_empty_) first_empty_ = t;
  }
}

namespace {

// Drops the rows of the link's source whose group in table j has no live
// row: they meet no row of j.
void drop_unmatched_sources(std::size_t j, const key_link& link, live_rows& live,
                            std::vector<std::uint8_t>& has_live) {
  const key_index& index = *link.index;
  const std::size_t groups = index.groups();
  has_live.assign(groups, 0);
  const std::uint8_t* flags = live.flags(j);
  for (std::uint32_t g = 0; g < groups; ++g)
    index.for_rows_of_group(g, [&](std::uint32_t r) { has_live[g] |= flags[r]; });
  const pod_array<std::uint32_t>& group = *link.source_groups;
  const std::uint8_t* source_flags = live.flags(link.source);
  for (std::uint32_t x = 0; x < group.size(); ++x)
    if (source_flags[x] && (group[x] == key_index::none || !has_live[group[x]]))
      live.drop(link.source, x);
}

}  // namespace

void reduce_to_joined(const std::vector<table_links>& links, std::size_t last, live_rows& live) {
  assert(last < links.size());
  std::vector<std::uint8_t> has_live;
  // From the last table back: a table's rows are final before its sources
  // are looked at, as every table it is a source of comes after it.
  for (std::size_t j = last; j >= 1; --j) {
    for (const key_link& link : links[j]) {
      assert(link.source < j);
      if (live.first_empty() <= last) return;
      if (!live.tracks(link.source)) continue;
      // A table with all its rows, each in a group, leaves every group a
      // live row: only source rows without a group go.
      if (live.count(j) == link.index->table_rows() && *link.source_rows_without_group == 0) continue;
      drop_unmatched_sources(j, link, live, has_live);
    }
  }
}

}  // namespace natjoin
