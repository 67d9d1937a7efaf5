// join/level_batches: the rows of a prepared join found a batch of the first table's rows and a level at a time, then put together and written. Throws std::bad_alloc only when made; one thread at a time per object, and none of its state is the join's or the part's.
#ifndef NATJOIN_JOIN_LEVEL_BATCHES_H
#define NATJOIN_JOIN_LEVEL_BATCHES_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/pod_array.h"
#include "base/status.h"
#include "join/first_part.h"
#include "join/prepared_join.h"
#include "text/writer.h"

namespace natjoin {

// The joined rows of a part of a join's first table, found level by level
// for a batch of rows at once. Nested loops find a joined row one
// table at a time, each step a lookup at a random place that waits for the
// one before it. Here every lookup of a level is made for a whole batch of
// rows of the level before, with the places it reads asked for ahead, so
// that the waits of a batch overlap; and each row's slice of the joined
// text is located once, when its level is filled. The rows are written in the
// nested loops' order, byte for byte: a level holds, for each row of the
// level before in turn, that row's matches in order, and is filled again
// (from where it stopped) once every row found from it has been written.
class level_batches {
 public:
  // The most tables a join it handles may have: a joined row is put
  // together by walking back through every level, which costs a step a
  // level for each row.
  static constexpr std::size_t most_tables = 16;

  // Whether it handles the join `p`: at most most_tables tables, and the
  // key of every keyed level from one earlier table.
  static bool handles(const prepared_join& p);

  // Room for the rows of `p`, at most `batch_rows` rows to a level at a
  // time, so that writing allocates nothing. Throws std::bad_alloc.
  // REQUIRES: handles(p); batch_rows >= 1.
  level_batches(const prepared_join& p, std::size_t batch_rows);

  // Writes the joined rows of `p` whose first table's rows are those of the
  // part `f` to `out`, one line each, in order; allocates nothing. Stops at
  // once, giving back the sink's failure, once `out` has failed.
  // REQUIRES: `p` is the join this was made for, final; `f` is bound to a
  // part of its first table.
  status write(const prepared_join& p, const first_part& f, block_writer& out);

  // How many rows of the tables the writing has taken so far, all parts
  // together.
  std::uint64_t visited() const { return visited_; }

 private:
  // The rows of one level in the batch at hand. Entry e is row[e] of the
  // level's table, joined to entry parent[e] of the level before.
  struct level_entries {
    pod_array<std::uint32_t> row, parent;
    pod_array<std::uint32_t> root;           // the entry of level 0 it comes from
    pod_array<std::string_view> pieces;      // its slice: `pieces_each` pieces an entry
    pod_array<std::size_t> through;          // the joined row's text up to it, separators included
    // The next level's rows that match entry e: match_begin[e] up to
    // match_end[e]; and where filling the next level goes on.
    pod_array<const std::uint32_t*> match_begin, match_end;
    std::size_t next_entry = 0;
    const std::uint32_t* next_match = nullptr;
    std::size_t pieces_each = 0;
  };

  // Fills level 0 with up to batch_ live rows of the part `f` from row
  // `from` on; gives back where it stopped.
  std::size_t fill_first(const first_part& f, std::size_t from);
  // Fills level j with the next rows that match the entries of level j - 1.
  void fill(std::size_t j);
  // Finds the slice of every entry of level j, and the joined row's size up
  // to it.
  void locate_slices(const prepared_join& p, const first_part& f, std::size_t j);
  // The same, the slice's form being F.
  template <slice_form F>
  void locate_slices_as(const prepared_join& p, const first_part& f, std::size_t j);
  // Finds where the rows of level j + 1 that match each entry of level j
  // are listed.
  void find_matches(const prepared_join& p, const first_part& f, std::size_t j);
  // Writes a joined row for every entry of the last level.
  status write_last(const prepared_join& p, block_writer& out);
  // Sets path_[j] to the entry of level j that entry e of the last level
  // comes from, for every level.
  void trace(std::size_t e);
  // Puts the joined row that ends in entry e of the last level together in
  // `row` (see join/joined_row.h).
  template <typename Row>
  [[gnu::always_inline]] inline void compose(const prepared_join& p, std::size_t e, Row& row);

  std::size_t batch_;
  std::vector<level_entries> levels_;
  pod_array<std::uint32_t> source_rows_;  // room for find_matches
  std::vector<std::uint32_t> path_;
  std::vector<std::string_view> values_;  // room to split a row in
  std::uint64_t visited_ = 0;
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_LEVEL_BATCHES_H
