#include "join/part_workers.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/copy_bytes.h"
#include "base/text_syntax.h"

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

part_workers::part_workers(first_rows& first, std::size_t workers, std::size_t piece_bytes)
    : first_(first), piece_bytes_(piece_bytes) {
  assert(!first.held() && workers >= 1 && piece_bytes >= 1);
  for (std::size_t w = 0; w < workers; ++w) workers_.push_back(std::make_unique<worker>(first));
}

std::optional<std::uint64_t> part_workers::take(worker& me, ordered_output& ordered) {
  // The parts are taken in turn, and numbered as taken, their pieces one
  // after the other: the first table is read again in order, each part's
  // lines copied out before the next is read.
  std::lock_guard<std::mutex> lock(taking_);
  if (taken_all_ || ordered.stopped(next_part_)) return std::nullopt;
  if (next_piece_ == pieces_) {
    std::string_view lines;
    const status read = first_.next_lines(lines);
    if (!read.ok()) ordered.fail(next_part_, read);
    if (!read.ok() || lines.empty()) {
      taken_all_ = true;
      return std::nullopt;
    }
    cut_lines_ = lines;
    next_piece_ = 0;
    pieces_ = pieces_for(lines.size());
    parts_cut_ += pieces_ > 1;
  }
  const std::string_view piece = piece_of(cut_lines_, next_piece_++, pieces_);
  me.lines.clear();
  me.lines.append(piece.data(), piece.size());
  return next_part_++;
}

std::size_t part_workers::pieces_for(std::size_t bytes) const {
  const std::uint64_t in = lines_done_.load(std::memory_order_relaxed);
  const std::uint64_t out = output_done_.load(std::memory_order_relaxed);
  // Until a part is done nothing tells what a part makes: each worker's
  // first part is cut into a piece a worker, as one of a join that makes
  // much of each row would keep every other waiting for its turn, and
  // pieces of one that makes little cost little.
  if (in == 0) return std::min(workers_.size(), most_pieces);
  if (out <= in) return 1;
  // The part's output foreseen from the parts before it, in 128-bit
  // arithmetic, as a part's output may be past what 64 bits can multiply.
  const unsigned __int128 foreseen = static_cast<unsigned __int128>(bytes) * out / in;
  const unsigned __int128 pieces = (foreseen + piece_bytes_ - 1) / piece_bytes_;
  return static_cast<std::size_t>(std::clamp<unsigned __int128>(pieces, 1, most_pieces));
}

std::string_view part_workers::piece_of(std::string_view lines, std::size_t k, std::size_t pieces) {
  assert(k < pieces);
  // A piece begins at the first line that begins at or past its share's
  // first byte: the line feed before it is at or past the byte before.
  const auto line_at = [&](std::size_t k) -> std::size_t {
    if (k == 0) return 0;
    if (k == pieces) return lines.size();
    const auto share = static_cast<std::size_t>(static_cast<unsigned __int128>(lines.size()) * k / pieces);
    if (share == 0) return 0;
    const std::size_t from = share - 1;
    const void* feed = std::memchr(lines.data() + from, text_syntax::line_feed, lines.size() - from);
    return feed == nullptr ? lines.size() : static_cast<const char*>(feed) - lines.data() + 1;
  };
  const std::size_t begin = line_at(k), end = line_at(k + 1);
  return lines.substr(begin, end - begin);
}

}  // namespace natjoin
