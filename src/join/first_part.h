// join/first_part: a part of the first table's rows bound to a planned join, with what the levels keyed on the first table need of its rows. Throws std::bad_alloc only where room is made; the plan is only read, so that each thread may bind parts of its own.
#ifndef NATJOIN_JOIN_FIRST_PART_H
#define NATJOIN_JOIN_FIRST_PART_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/pod_array.h"
#include "base/status.h"
#include "join/first_rows.h"
#include "join/join_links.h"
#include "join/key_index.h"
#include "join/plan.h"
#include "relation/relation.h"

namespace natjoin {

// The rows of the first table at hand, a part of them at a time, as the
// join of a plan sees them: for each of the part's rows, its group in each
// level keyed on the first table (or, where the level's groups are of one
// row each, that row), and whether it can still reach the result. All of it
// is the part's: the plan stays as it is while parts are bound and joined.
class first_part {
 public:
  // Room for parts of up to `rows` rows of the join planned in `p`, so that
  // bind() allocates nothing for them. `p` must outlive it. Throws
  // std::bad_alloc.
  first_part(const join_plan& p, std::size_t rows);

  // Makes `part`, the next rows of the first table, the part at hand: looks
  // up the group of each of its rows in each level keyed on the first table
  // (and in each part index whose part comes from it); where
  // p.live_through is set, finds which of its rows can still reach the join
  // of the tables up to it; and where a level's source rows look their one
  // row up directly, looks it up. `part` must stay as it is while bound.
  // Allocates nothing for a part within the room made.
  // REQUIRES: part has the first table's attributes.
  void bind(const relation& part);

  // Binds every row of `first`, in one pass, as if the table were one part,
  // for the counting of the fold: the groups of each of its rows in every
  // level keyed on it, which takes four bytes a row for each such level.
  // read_failed if `first` cannot be read. Throws std::bad_alloc.
  // REQUIRES: p.live_through == 0.
  status bind_whole(first_rows& first);

  // The rows of the part at hand.
  const row_store& rows() const { return part_->rows(); }

  // The group in level t of each of the part's rows, key_index::none for
  // none; or, where the level's source rows look up their one row
  // (join_level::source_row_is_row), that row.
  // REQUIRES: level t's key comes from the first table alone.
  const std::uint32_t* groups(std::size_t t) const { return of_level_[t].groups.data(); }

  // A flag for each of the part's rows, nonzero for one that can still
  // reach the result; nullptr where all can.
  const std::uint8_t* live() const { return live_.empty() ? nullptr : live_.data(); }

  // The plan's links of table t, those from the first table linking it to
  // the part's rows. They point into this part, bound as it is.
  table_links links(std::size_t t) const;

 private:
  // The group of each of the part's rows in one index, and how many have
  // none.
  struct row_groups {
    pod_array<std::uint32_t> groups;
    std::size_t misses = 0;
  };

  // Calls visit(groups, index, columns, t) for each index keyed on the
  // first table: of each level t keyed on it alone, and of each part of a
  // level's key that comes from it.
  template <typename Visit>
  void for_each_index(Visit visit);

  // Drops the rows that cannot reach the join of tables up to
  // p.live_through, if any can not.
  void find_live();

  const join_plan* plan_;
  const relation* part_;
  std::vector<row_groups> of_level_;                  // [t]: levels keyed on the first alone
  std::vector<std::vector<row_groups>> of_key_part_;  // [t][k]: key parts from the first
  std::vector<std::uint8_t> live_;
  key_index::lookup_room room_;
};

// Binds each part of the first table's rows from `first`, from the first
// part on, to `f` in turn, and calls visit(part) after each, until one
// gives false. read_failed where `first` cannot be read.
template <typename Visit>
status for_each_part(first_rows& first, first_part& f, Visit visit) {
  first.rewind();
  const relation* part = nullptr;
  status read;
  while ((read = first.next(part)).ok() && part != nullptr) {
    f.bind(*part);
    if (!visit(*part)) break;
  }
  return read;
}

// The rows of table t of `p`: the part at hand for the first.
inline const row_store& table_rows(const join_plan& p, const first_part& f, std::size_t t) {
  return t == 0 ? f.rows() : p.tables[t]->rows();
}

}  // namespace natjoin

#endif  // NATJOIN_JOIN_FIRST_PART_H
