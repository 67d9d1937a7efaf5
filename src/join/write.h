// join/write: the rows of a planned join written as text, a batch at a time, in room made before the writing begins. Throws only std::bad_alloc, and only where the room is made; one thread at a time per room, and the plan only read.
#ifndef NATJOIN_JOIN_WRITE_H
#define NATJOIN_JOIN_WRITE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "join/first_part.h"
#include "join/level_batches.h"
#include "join/plan.h"
#include "join/rows.h"
#include "text/writer.h"

namespace natjoin {

// A joined row waiting in a batch to be written.
struct pending_row {
  std::size_t prefix_at, prefix_size;
  std::uint32_t row;
  std::uint64_t part_begin = 0;  // where the row's part is, once looked up
  std::size_t part_size = 0;
};

// How many rows a level of the join holds at a time, where the rows are
// found a level at a time (see join/level_batches.h): enough for a level's
// loads to overlap, few enough for what they bring to stay in the cache
// until the rows are written. Four times as many were slower.
inline constexpr std::size_t level_batch_rows = 256;

// All the room writing the rows of a planned join needs, made at once, so
// that the writing itself allocates nothing. Where the plan allows, the
// rows are found a batch and a level at a time (by_levels). Otherwise they
// are found by nested loops; and where a joined row's prefix (every
// table's part but the last one's) can be long, as where a value takes
// megabytes, prefixes are not kept: each row is written piece by piece,
// never put together whole.
struct join_write_room {
  // Room for writing the rows of `p`, at most `batch_rows` rows to a level
  // at a time where they are found a level at a time. Throws
  // std::bad_alloc.
  // REQUIRES: batch_rows >= 1.
  explicit join_write_room(const join_plan& p, std::size_t batch_rows = level_batch_rows);

  // How many rows of the tables the writing in this room has taken one by
  // one so far.
  std::uint64_t visited() const { return by_levels ? by_levels->visited() : cursor.visited; }

  std::unique_ptr<level_batches> by_levels;  // where the plan allows
  bool batched;  // by nested loops: prefixes are kept and rows written a batch at a time
  join_cursor cursor;
  std::vector<pending_row> todo;
  // The prefixes of a batch's rows, once for all the rows that share one;
  // more than prefixes_limit bytes of them end the batch early.
  std::string prefixes;
  std::size_t prefixes_limit = 0;
  std::size_t prefix_at = 0;  // where the current prefix is in `prefixes`
  part_text text;
};

// Writes the rows of the join planned in `p` whose first table's rows are
// those of the part `f` to `out`, one line each, in order, working in
// `room`, made for `p`; allocates nothing. Stops at once, giving back the
// sink's failure, once `out` has failed.
status write_rows(const join_plan& p, const first_part& f, join_write_room& room,
                  block_writer& out);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_WRITE_H
