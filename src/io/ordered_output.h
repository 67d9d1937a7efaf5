// io/ordered_output: the output of numbered parts made on several threads, put into one sink in the parts' order, each part's bytes held in bounded room until its turn. Throws std::bad_alloc only when room is made; an ordered_output is safe from any thread, each ordered_part is one thread's.
#ifndef NATJOIN_IO_ORDERED_OUTPUT_H
#define NATJOIN_IO_ORDERED_OUTPUT_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

#include "base/pod_array.h"
#include "base/status.h"
#include "io/byte_sink.h"

namespace natjoin {

// One sink that parts 0, 1, 2, ... go into, one after the other, whatever
// the order they are made in: the bytes of part k reach the sink after
// every byte of the parts before it. A part that fails (its write, or what
// makes it) stops the parts after it, whose bytes never reach the sink,
// and not those before it: the output and the failure are those of making
// the parts one after the other, the first failure in the parts' order.
//
// Where the sink is written at offsets, a part that hands over all its
// bytes at once takes their place in the output and passes the turn on at
// once, then writes them while the parts after it take theirs: only the
// taking is in turn, and the parts' bytes are written on every thread.
class ordered_output {
 public:
  // Parts go into `out`, which must outlive it, from part 0 on; at its
  // offsets where it has them (byte_sink::at_offsets, asked once, now).
  explicit ordered_output(byte_sink& out) : out_(out), at_offsets_(out.at_offsets()) {}

  // Part `k` has failed, for `why`.
  // REQUIRES: !why.ok().
  void fail(std::uint64_t k, status why);

  // Whether part `k` is stopped: it, or a part before it, has failed.
  bool stopped(std::uint64_t k) const { return k >= failed_at_.load(std::memory_order_acquire); }

  // The failure of the first part that failed; none if none has.
  status failure() const;

  // Waits until part `k` has its turn, every part before it in the sink;
  // the failure where it is stopped instead.
  status wait_for_turn(std::uint64_t k);

  // Appends to the sink for part `k`, whose turn it is; the failure where
  // it is stopped, or the sink's, which stops it.
  status append(std::uint64_t k, const char* data, std::size_t n);

  // Hands over the whole of part `k`, the `n` bytes at `data`: waits for
  // its turn, appends them and passes the turn on, as append and
  // pass_turn do, but that at offsets the turn passes before the bytes
  // are written. The failure where it is stopped, or the sink's, which
  // stops it.
  status hand_over(std::uint64_t k, const char* data, std::size_t n);

  // Part `k`, whose turn it is, is done: the turn passes to the next.
  void pass_turn(std::uint64_t k);

 private:
  static constexpr std::uint64_t none_failed = std::numeric_limits<std::uint64_t>::max();

  byte_sink& out_;
  offset_sink* const at_offsets_;
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;  // the part whose turn it is
  status failure_;
  std::atomic<std::uint64_t> failed_at_{none_failed};
};

// A worker's way into an ordered_output, for one part at a time: a sink
// whose bytes go straight to the output while the part has its turn, and
// otherwise into room of its own, until the room is full and the part
// waits for its turn.
class ordered_part : public byte_sink {
 public:
  // Room for `room` bytes of a part that waits. Throws std::bad_alloc.
  explicit ordered_part(std::size_t room);

  // Starts part `k` of `out`, which must outlive the part.
  // REQUIRES: the part before, if any, has ended.
  void begin(ordered_output& out, std::uint64_t k);

  // Appends to the part; the failure once it is stopped.
  status append(const char* data, std::size_t n) override;

  // Ends the part: waits for its turn, hands the output what it holds,
  // and passes the turn on; the failure where it is stopped.
  status end();

  // The bytes appended to the part since it began.
  std::uint64_t bytes() const { return bytes_; }

 private:
  // Waits for the turn, then hands over what is held.
  status take_turn();

  ordered_output* out_ = nullptr;
  pod_array<char> held_;
  std::size_t room_;
  std::uint64_t part_ = 0;
  std::uint64_t bytes_ = 0;
  bool has_turn_ = false;
};

}  // namespace natjoin

#endif  // NATJOIN_IO_ORDERED_OUTPUT_H
