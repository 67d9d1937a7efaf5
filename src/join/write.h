// join/write: the rows of a prepared join written as text, in room made before the writing begins. Throws only std::bad_alloc, and only where the room is made; one thread at a time per room, and the join only read.
#ifndef NATJOIN_JOIN_WRITE_H
#define NATJOIN_JOIN_WRITE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/status.h"
#include "join/first_part.h"
#include "join/level_batches.h"
#include "join/nested_loops.h"
#include "join/prepared_join.h"
#include "text/writer.h"

namespace natjoin {

// How many rows a level of the join holds at a time, where the rows are
// found a level at a time (see join/level_batches.h): enough for a level's
// loads to overlap, few enough for what they bring to stay in the cache
// until the rows are written.
inline constexpr std::size_t level_batch_rows = 256;

// All the room writing the rows of a prepared join needs, made at once, so
// that the writing itself allocates nothing. Where the join allows, the
// rows are found a batch and a level at a time (by_levels); otherwise by
// nested loops (the cursor), each row written as its slices are found.
struct join_write_room {
  // Room for writing the rows of `p`, at most `batch_rows` rows to a level
  // at a time where they are found a level at a time. Throws
  // std::bad_alloc.
  // REQUIRES: batch_rows >= 1.
  explicit join_write_room(const prepared_join& p, std::size_t batch_rows = level_batch_rows);

  // How many rows of the tables the writing in this room has taken one by
  // one so far.
  std::uint64_t visited() const { return by_levels ? by_levels->visited() : cursor.visited; }

  std::unique_ptr<level_batches> by_levels;  // where the join allows
  join_cursor cursor;
};

// Writes the rows of the join `p` whose first table's rows are those of the
// part `f` to `out`, one line each, in order, working in `room`, made for
// `p`; allocates nothing. Stops at once, giving back the sink's failure,
// once `out` has failed.
// REQUIRES: p.final().
status write_rows(const prepared_join& p, const first_part& f, join_write_room& room,
                  block_writer& out);

}  // namespace natjoin

#endif  // NATJOIN_JOIN_WRITE_H
