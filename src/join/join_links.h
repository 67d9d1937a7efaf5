// join/join_links: how the rows of each table of a join meet those of the earlier tables its key comes from, as the semi-joins and the counting see them. Plain data; safe from any thread while unchanged.
#ifndef NATJOIN_JOIN_JOIN_LINKS_H
#define NATJOIN_JOIN_JOIN_LINKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/pod_array.h"
#include "join/key_index.h"

namespace natjoin {

// How the rows of a table after the first meet those of one earlier table,
// its source: the table's rows grouped by the values of its key that come
// from the source, and the group each of the source's rows falls in. Row y
// of the table and row x of the source agree on those values of the key
// when y is in group source_groups[x]. The link only points at these; whoever
// makes it keeps them alive and unchanged while it is used. Where the source
// is the first table, whose rows come a part at a time, a join's own link
// points at no groups, and a part of the first table's rows gives them
// (see join/first_part.h).
struct key_link {
  std::uint32_t source;
  const key_index* index;
  const pod_array<std::uint32_t>* source_groups;  // key_index::none: no group
  const std::size_t* source_rows_without_group;   // how many nones source_groups holds
};

// The links of one table to the tables before it, one per table its key's
// values come from: none for the first table and for a table that shares
// nothing with those before it (a Cartesian product), one where its whole
// key comes from one table, several where it comes from several tables
// (each then being a necessary condition, not the whole of the match).
using table_links = std::vector<key_link>;

}  // namespace natjoin

#endif  // NATJOIN_JOIN_JOIN_LINKS_H
