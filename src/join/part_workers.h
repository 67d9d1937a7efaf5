// join/part_workers: the first table's parts read again in turn and made into rows and text on every worker of a pool, the bytes in the order one thread writes them. Throws std::bad_alloc only when made; one pass at a time.
#ifndef NATJOIN_JOIN_PART_WORKERS_H
#define NATJOIN_JOIN_PART_WORKERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/pod_array.h"
#include "base/status.h"
#include "base/worker_pool.h"
#include "io/ordered_output.h"
#include "io/progress.h"
#include "join/first_rows.h"
#include "relation/relation.h"
#include "text/writer.h"

namespace natjoin {

// A pass over the first table's rows read again, on many workers at once:
// each worker takes the next part of the table's lines in turn, makes them
// rows, and writes what the pass makes of them (the table itself, or its
// joined rows) in room of its own; the parts' bytes go to the output in
// the parts' order (see io/ordered_output.h), so that the output is byte
// for byte what one worker writes. A part whose output is foreseen to
// outgrow what a part holds is cut into pieces, stretches of its lines,
// each taken as a part of its own: a join that makes many rows from each
// of the first table's rows then keeps every worker busy, rather than one
// writing while the others wait their turn.
class part_workers {
 public:
  // How much of its output a part holds while the parts before it are
  // written: enough for the parts of most joins, whose output is a few
  // times their input; a part that makes more waits for its turn, then
  // writes the rest straight on.
  static constexpr std::size_t held_output = std::size_t(4) << 20;

  // The output a piece of a part is cut for, by default: half of what a
  // part holds, so that a piece mostly fits however its rows vary.
  static constexpr std::size_t piece_output = held_output / 2;

  // The most pieces a part is cut into: each makes rows of its lines and
  // looks them up, and a part of a few rows with very many matches each
  // gains little from more.
  static constexpr std::size_t most_pieces = 64;

  // How many of `wanted` workers are worth their room for the parts of
  // `first`, `more_room` bytes a worker beside this pass's own: no more
  // than there are parts, and, beyond the first, no more than a quarter of
  // `memory`, the most the run may have, holds the rooms of.
  static std::size_t workers_for(const first_rows& first, std::size_t wanted,
                                 std::uint64_t more_room, std::uint64_t memory);

  // The room of `workers` workers for the parts of `first`, which must
  // outlive it, so that a pass allocates nothing; a part is cut into
  // pieces of about `piece_bytes` of output. Throws std::bad_alloc.
  // REQUIRES: !first.held(); workers >= 1; piece_bytes >= 1.
  part_workers(first_rows& first, std::size_t workers, std::size_t piece_bytes = piece_output);

  std::size_t size() const { return workers_.size(); }

  // How many parts the last pass cut into pieces.
  std::uint64_t parts_cut() const { return parts_cut_; }

  // A pass on the workers of `pool`: calls write_part(w, rows, out) on
  // worker w for each part's rows, in room of that worker's, which puts
  // its text in `out`; the texts go to `to` in the parts' order. Gives back
  // the first failure in the parts' order: a write that failed, a read of
  // the first table again (read_failed), or what write_part gave back.
  // Nothing of a part after the failing one reaches `to`. The rows made so
  // far are shown on the progress line. Allocates nothing.
  // Workers of the pool past size() take no part.
  // REQUIRES: write_part throws nothing.
  template <typename WritePart>
  status write(worker_pool& pool, block_writer& to, WritePart&& write_part);

 private:
  // What one worker makes a part in: its lines, its rows, and where their
  // text goes.
  struct worker {
    worker(const first_rows& first);
    pod_array<char> lines;
    relation rows;
    ordered_part sink;
    block_writer writer;
  };

  // The writer's sink as a byte_sink: the parts' bytes go through the same
  // writer as the rest of the output, or past it, at the sink's offsets.
  class writer_sink : public byte_sink {
   public:
    explicit writer_sink(block_writer& out) : out_(out) {}
    status append(const char* data, std::size_t n) override {
      return out_.append(std::string_view(data, n));
    }
    offset_sink* at_offsets() override { return out_.at_offsets(); }

   private:
    block_writer& out_;
  };

  // Takes the lines of the next part, or of the next piece of the part
  // being cut, into `me`, and gives back its number in the output's order;
  // none after the last, or where the parts from here on are stopped.
  std::optional<std::uint64_t> take(worker& me, ordered_output& ordered);

  // How many pieces a part of `bytes` bytes of lines is cut into: by the
  // output the parts made so far in the pass made of their lines, one a
  // worker until some part is done.
  std::size_t pieces_for(std::size_t bytes) const;

  // Piece `k` of `pieces` of `lines`: the lines that begin in its share of
  // their bytes. The pieces of a part are its lines, each in one of them.
  static std::string_view piece_of(std::string_view lines, std::size_t k, std::size_t pieces);

  first_rows& first_;
  std::vector<std::unique_ptr<worker>> workers_;
  const std::size_t piece_bytes_;
  std::mutex taking_;
  std::uint64_t next_part_ = 0;
  bool taken_all_ = false;
  // The part being cut: its lines, as first_rows holds them until the
  // next part is read, and which of its pieces is taken next.
  std::string_view cut_lines_;
  std::size_t next_piece_ = 0, pieces_ = 0;
  std::uint64_t parts_cut_ = 0;
  std::atomic<std::uint64_t> rows_made_{0};
  // What the parts done so far in the pass took in and gave out, in bytes.
  std::atomic<std::uint64_t> lines_done_{0}, output_done_{0};
};

template <typename WritePart>
status part_workers::write(worker_pool& pool, block_writer& to, WritePart&& write_part) {
  writer_sink to_writer(to);
  ordered_output ordered(to_writer);
  first_.rewind();
  next_part_ = 0;
  taken_all_ = false;
  cut_lines_ = std::string_view();
  next_piece_ = pieces_ = 0;
  parts_cut_ = 0;
  rows_made_ = 0;
  lines_done_ = output_done_ = 0;
  auto work = [&](std::size_t w) {
    if (w >= workers_.size()) return;
    worker& me = *workers_[w];
    try {
      while (const std::optional<std::uint64_t> k = take(me, ordered)) {
        status done = first_.make_rows(std::string_view(me.lines.data(), me.lines.size()), me.rows);
        rows_made_.fetch_add(me.rows.row_count(), std::memory_order_relaxed);
        // One progress line, drawn by one thread.
        if (w == 0) run_progress().at(rows_made_.load(std::memory_order_relaxed));
        me.sink.begin(ordered, *k);
        if (done.ok() && me.rows.row_count() > 0) done = write_part(w, me.rows, me.writer);
        if (done.ok()) done = me.writer.flush();
        if (done.ok()) done = me.sink.end();
        lines_done_.fetch_add(me.lines.size(), std::memory_order_relaxed);
        output_done_.fetch_add(me.sink.bytes(), std::memory_order_relaxed);
        if (!done.ok()) {
          ordered.fail(*k, done);
          break;
        }
      }
    } catch (...) {
      // Nothing here allocates; were it to fail all the same, the run ends
      // as one out of memory does, never by an exception on a thread.
      ordered.fail(0, status::no_memory());
    }
  };
  pool.run(work);
  return ordered.failure();
}

}  // namespace natjoin

#endif  // NATJOIN_JOIN_PART_WORKERS_H
