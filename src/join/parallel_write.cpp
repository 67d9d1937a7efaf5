#include "join/parallel_write.h"

#include <cassert>
#include <algorithm>
#include <cstring>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/copy_bytes.h"
#include "io/ordered_output.h"
#include "base/worker_pool.h"
#include "io/progress.h"
#include "join/first_part.h"
#include "join/write.h"

namespace natjoin {

namespace {

// How much of its output a part holds while the parts before it are
// written: enough for the parts of most joins, whose output is a few
// times their input; a part that makes more waits for its turn, then
// writes the rest straight on.
constexpr std::size_t held_output = std::size_t(4) << 20;

// The writer's sink as a byte_sink: the parts' bytes go through the same
// writer as the rest of the output.
class writer_sink : public byte_sink {
 public:
  explicit writer_sink(block_writer& out) : out_(out) {}
  status append(const char* data, std::size_t n) override {
    return out_.append(std::string_view(data, n));
  }

 private:
  block_writer& out_;
};

}  // namespace

// What one worker makes a part in: its lines, its rows, what the join
// looks up for them, the room the rows are joined in, and where their
// text goes.
struct parallel_write::worker {
  worker(const prepared_join& p, first_rows& first, std::size_t batch_rows)
      : rows(first.part_room()),
        bound(p, first.most_part_rows()),
        room(p, batch_rows),
        sink(held_output),
        writer(sink) {
    lines.reserve(first.most_part_lines() + text_slack);
  }

  pod_array<char> lines;
  relation rows;
  first_part bound;
  join_write_room room;
  ordered_part sink;
  block_writer writer;
};

parallel_write::parallel_write(const prepared_join& p, first_rows& first, std::size_t workers,
                               std::size_t batch_rows)
    : join_(p), first_(first) {
  assert(p.final() && !first.held() && workers >= 1);
  for (std::size_t w = 0; w < workers; ++w)
    workers_.push_back(std::make_unique<worker>(p, first, batch_rows));
}

parallel_write::~parallel_write() = default;

std::size_t parallel_write::workers_for(const prepared_join& p, const first_rows& first,
                                        std::size_t wanted, std::size_t batch_rows,
                                        std::uint64_t memory) {
  const std::size_t rows = first.most_part_rows() + 1;
  // A worker's room, as worker() makes it: its part's lines and rows, the
  // groups found for them, the batches of the levels, where it holds its
  // output and writes it, and its thread.
  std::uint64_t room = first.most_part_lines() + 2 * (2 * first.part_bytes() + first.longest_line()) +
                       rows * (sizeof(std::uint64_t) + 1 + sizeof(std::uint32_t) * p.tables.size()) +
                       batch_rows * p.tables.size() * 64 * p.most_pieces + held_output +
                       2 * block_writer::most_reserved + worker_pool::thread_memory();
  std::size_t workers = std::min<std::size_t>(std::max<std::size_t>(wanted, 1), first.parts());
  workers = std::max<std::size_t>(workers, 1);
  const std::uint64_t extra = memory / 4 / room;
  return static_cast<std::size_t>(std::min<std::uint64_t>(workers, 1 + extra));
}

std::uint64_t parallel_write::visited() const {
  std::uint64_t all = 0;
  for (const auto& w : workers_) all += w->room.visited();
  return all;
}

status parallel_write::write(worker_pool& pool, block_writer& out) {
  assert(pool.size() <= workers_.size());
  writer_sink to_writer(out);
  ordered_output ordered(to_writer);
  // The parts are taken in turn, and numbered as taken: the first table is
  // read again in order, each part's lines copied out before the next is
  // read.
  std::mutex taking;
  std::uint64_t next_part = 0;
  bool taken_all = false;
  std::atomic<std::uint64_t> rows_made{0};  // shown by the first worker alone
  first_.rewind();
  // Takes the next part into `me`, and gives back its number; none after
  // the last, or where the parts from here on are stopped.
  auto take = [&](worker& me) -> std::optional<std::uint64_t> {
    std::lock_guard<std::mutex> lock(taking);
    if (taken_all || ordered.stopped(next_part)) return std::nullopt;
    std::string_view lines;
    const status read = first_.next_lines(lines);
    const std::uint64_t k = next_part++;
    if (!read.ok()) ordered.fail(k, read);
    if (!read.ok() || lines.empty()) {
      taken_all = true;
      return std::nullopt;
    }
    me.lines.clear();
    me.lines.append(lines.data(), lines.size());
    return k;
  };
  // Makes part k's rows, joins them and writes them.
  auto make = [&](std::size_t w, worker& me, std::uint64_t k) {
    status done = first_.make_rows(std::string_view(me.lines.data(), me.lines.size()), me.rows);
    rows_made.fetch_add(me.rows.row_count(), std::memory_order_relaxed);
    if (w == 0) run_progress().at(rows_made.load(std::memory_order_relaxed));
    me.sink.begin(ordered, k);
    if (done.ok() && me.rows.row_count() > 0) {
      me.bound.bind(me.rows);
      done = write_rows(join_, me.bound, me.room, me.writer);
    }
    if (done.ok()) done = me.writer.flush();
    if (done.ok()) done = me.sink.end();
    if (!done.ok()) ordered.fail(k, done);
    return done.ok();
  };
  auto work = [&](std::size_t w) {
    worker& me = *workers_[w];
    try {
      while (const std::optional<std::uint64_t> k = take(me))
        if (!make(w, me, *k)) break;
    } catch (...) {
      // Nothing here allocates; were it to fail all the same, the run
      // ends as one out of memory does, never by an exception on a thread.
      ordered.fail(0, status::no_memory());
    }
  };
  pool.run(work);
  return ordered.failure();
}

}  // namespace natjoin
