#include "join/part_workers.h"

#include <algorithm>
#include <cassert>

#include "base/copy_bytes.h"

namespace natjoin {

part_workers::worker::worker(const first_rows& first)
    : rows(first.part_room()), sink(held_output), writer(sink) {
  lines.reserve(first.most_part_lines() + text_slack);
}

std::size_t part_workers::workers_for(const first_rows& first, std::size_t wanted,
                                      std::uint64_t more_room, std::uint64_t memory) {
  // A worker's room, as worker() makes it: its part's lines and rows,
  // where it holds its output and writes it, and its thread.
  const std::uint64_t room = first.most_part_lines() + 2 * first.part_bytes() + first.longest_line() +
                             (first.most_part_rows() + 1) * sizeof(std::uint64_t) + held_output +
                             2 * block_writer::most_reserved + worker_pool::thread_memory() +
                             more_room;
  const std::size_t workers = std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(first.parts(), 1));
  return static_cast<std::size_t>(std::min<std::uint64_t>(workers, 1 + memory / 4 / room));
}

part_workers::part_workers(first_rows& first, std::size_t workers) : first_(first) {
  assert(!first.held() && workers >= 1);
  for (std::size_t w = 0; w < workers; ++w) workers_.push_back(std::make_unique<worker>(first));
}

std::optional<std::uint64_t> part_workers::take(worker& me, ordered_output& ordered) {
  // The parts are taken in turn, and numbered as taken: the first table is
  // read again in order, each part's lines copied out before the next is
  // read.
  std::lock_guard<std::mutex> lock(taking_);
  if (taken_all_ || ordered.stopped(next_part_)) return std::nullopt;
  std::string_view lines;
  const status read = first_.next_lines(lines);
  const std::uint64_t k = next_part_++;
  if (!read.ok()) ordered.fail(k, read);
  if (!read.ok() || lines.empty()) {
    taken_all_ = true;
    return std::nullopt;
  }
  me.lines.clear();
  me.lines.append(lines.data(), lines.size());
  return k;
}

}  // namespace natjoin
