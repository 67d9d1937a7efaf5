// join/first_part: a part of the first table's rows bound to a prepared join, with what the levels keyed on the first table need of its rows. Throws std::bad_alloc only where room is made; the join is only read, so that each thread may bind parts of its own.
#ifndef NATJOIN_JOIN_FIRST_PART_H
#define NATJOIN_JOIN_FIRST_PART_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/pod_array.h"
#include "base/status.h"
#include "join/first_rows.h"
#include "join/join_links.h"
#include "join/key_index.h"
#include "join/plan.h"
#include "join/prepared_join.h"
#include "relation/relation.h"

namespace natjoin {

// The rows of the first table at hand, a part of them at a time, as the
// join sees them: for each of the part's rows, its group in each level
// keyed on the first table (or, where the level's groups are single rows,
// that row), and whether it can still reach the result. All of it is the
// part's: the join stays as it is while parts are bound and joined.
class first_part {
 public:
  // Room for parts of up to `rows` rows of the join `p`, so that bind()
  // allocates nothing for them. `p` must outlive it. Throws std::bad_alloc.
  first_part(const prepared_join& p, std::size_t rows);

  // Makes `part`, the next rows of the first table, the part at hand: looks
  // up the group of each of its rows in each level keyed on the first table
  // (and in each source key that comes from it), or the row where the
  // level's groups are single rows; and where p.live_through() is set,
  // finds which of its rows can still reach the join of the levels up to
  // it. `part` must stay as it is while bound. Allocates nothing for a part
  // within the room made.
  // REQUIRES: part has the first table's attributes.
  void bind(const relation& part);

  // Binds every row of `first`, in one pass, as if the table were one part,
  // for the counting of the fold: the groups of each of its rows in every
  // level keyed on it, which takes four bytes a row for each such level.
  // read_failed if `first` cannot be read. Throws std::bad_alloc.
  // REQUIRES: p.live_through() == 0.
  status bind_whole(first_rows& first);

  // The rows of the part at hand.
  const row_store& rows() const { return part_->rows(); }

  // The group in level t of each of the part's rows, key_index::none for
  // none.
  // REQUIRES: level t's key comes from the first table alone, and its
  // groups are not looked up as single rows.
  const std::uint32_t* groups(std::size_t t) const {
    assert(!join_->single_rows(t).used);
    return of_level_[t].found.data();
  }

  // The one row in level t of each of the part's rows, key_index::none for
  // none.
  // REQUIRES: level t's key comes from the first table alone, and its
  // groups are looked up as single rows.
  const std::uint32_t* single_rows(std::size_t t) const {
    assert(join_->single_rows(t).used);
    return of_level_[t].found.data();
  }

  // A flag for each of the part's rows, nonzero for one that can still
  // reach the result; nullptr where all can.
  const std::uint8_t* live() const { return live_.empty() ? nullptr : live_.data(); }

  // The links of level t, those from the first table linking it to the
  // part's rows. They point into this part, bound as it is.
  // REQUIRES: level t's groups are not looked up as single rows.
  table_links links(std::size_t t) const;

 private:
  // What each of the part's rows finds in one index, its group or, where
  // the level's groups are single rows, its row; and how many find none.
  struct row_groups {
    pod_array<std::uint32_t> found;
    std::size_t misses = 0;
  };

  // Calls visit(groups, index, columns, t) for each index keyed on the
  // first table: of each level t keyed on it alone, and of each source key
  // of a level that comes from it.
  template <typename Visit>
  void for_each_index(Visit visit);

  // Drops the rows that cannot reach the join of levels up to
  // p.live_through(), if any can not.
  void find_live();

  const prepared_join* join_;
  const relation* part_;
  std::vector<row_groups> of_level_;                  // [t]: levels keyed on the first alone
  std::vector<std::vector<row_groups>> of_source_key_;  // [t][k]: source keys from the first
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

// The rows of level t of `p`: the part at hand for the first.
inline const row_store& table_rows(const prepared_join& p, const first_part& f, std::size_t t) {
  return t == 0 ? f.rows() : p.tables[t]->rows();
}

}  // namespace natjoin

#endif  // NATJOIN_JOIN_FIRST_PART_H
