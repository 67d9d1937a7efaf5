// join/parallel_write: the rows of a checked join written by every worker of a pool, the first table's parts taken in turn and joined apart, the bytes those one thread writes. Throws std::bad_alloc only when made; one write at a time.
#ifndef NATJOIN_JOIN_PARALLEL_WRITE_H
#define NATJOIN_JOIN_PARALLEL_WRITE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/status.h"
#include "base/worker_pool.h"
#include "join/first_rows.h"
#include "join/prepared_join.h"
#include "text/writer.h"

namespace natjoin {

// The joined rows of a join whose first table is read again, written on
// many workers at once: each takes the next part of the first table's
// lines in turn, makes them rows, and joins and writes them in room of its
// own; the parts' bytes go to the output in the parts' order (see
// io/ordered_output.h), so that the output is byte for byte what one
// worker writes. The join is only read.
class parallel_write {
 public:
  // All the room `workers` workers need to write the rows of `p`, whose
  // first table's rows come from `first`, at most `batch_rows` rows to a
  // level at a time where they are found a level at a time; so that
  // writing allocates nothing. `p` and `first` must outlive it. Throws
  // std::bad_alloc.
  // REQUIRES: p.final(); !first.held(); workers >= 1; batch_rows >= 1.
  parallel_write(const prepared_join& p, first_rows& first, std::size_t workers,
                 std::size_t batch_rows);
  ~parallel_write();

  // How many of `wanted` workers are worth their room for the rows of `p`,
  // whose first table's rows come from `first`: no more than there are
  // parts, and, beyond the first, no more than a quarter of `memory`, the
  // most the run may have, holds the rooms of.
  static std::size_t workers_for(const prepared_join& p, const first_rows& first,
                                 std::size_t wanted, std::size_t batch_rows, std::uint64_t memory);

  // Writes every joined row to `out`, one line each, in order, on the
  // workers of `pool`; gives back the first failure in the parts' order: a
  // write of `out` that failed, or a read of the first table again
  // (read_failed). Nothing of a part after the failing one reaches `out`.
  // Allocates nothing.
  // REQUIRES: pool.size() <= the workers this was made for.
  status write(worker_pool& pool, block_writer& out);

  // The workers it has room for.
  std::size_t workers() const { return workers_.size(); }

  // How many rows of the tables the writing has taken one by one so far,
  // every worker's together.
  std::uint64_t visited() const;

 private:
  struct worker;

  const prepared_join& join_;
  first_rows& first_;
  std::vector<std::unique_ptr<worker>> workers_;
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_PARALLEL_WRITE_H
