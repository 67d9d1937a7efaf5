/*
 * Writes a prepared join's rows by one of two routes, fixed when the room is made: level batches
 * where the join allows them, otherwise nested loops that call back into a row writer sharing the
 * room's cursor.
 */
#include "join/write.h"

#include <cassert>

#include "join/joined_row.h"

namespace natjoin {

namespace {

// Writes each joined row the nested loops reach, its slices located as
// each level's row is taken.
class row_writer {
 public:
  row_writer(const prepared_join& p, const first_part& f, join_cursor& c, block_writer& out)
      : p_(p), f_(f), c_(c), out_(out) {}

  // Always true, so no row is turned down here.
  bool took(std::size_t i) {
    locate_slice(p_, f_, c_, i);
    return true;
  }
  status opened(std::size_t) { return status(); }
  status reached() {
    const std::size_t last = p_.last();
    // The last level's slices must be located before the row's size is read from the cursor and
    // the row composed.
    locate_slice(p_, f_, c_, last);
    return write_joined_row(out_, c_.through[last] + 1,
                            [&](auto& row) { compose_row(p_, c_, row); });
  }

 private:
  const prepared_join& p_;
  const first_part& f_;
  join_cursor& c_;
  block_writer& out_;
};

}  // namespace

join_write_room::join_write_room(const prepared_join& p, std::size_t batch_rows)
    : by_levels(level_batches::handles(p) ? std::make_unique<level_batches>(p, batch_rows) : nullptr),
      cursor(p) {}

status write_rows(const prepared_join& p, const first_part& f, join_write_room& room,
                  block_writer& out) {
  assert(p.final());
  // The null test repeats the constructor's choice, so the room must have been made for this same
  // join.
  if (room.by_levels) return room.by_levels->write(p, f, out);
  row_writer writer(p, f, room.cursor, out);
  return walk_rows(p, f, room.cursor, p.last(), writer);
}

}  // namespace natjoin
