/*
 * Lets threads finish numbered parts in any order while one sink gets them in sequence. An
 * ordered_part gathers bytes in held_ until they outgrow its room or the part ends, then waits in
 * ordered_output until next_ reaches its number. A failure lowers failed_at_, which ends the waits
 * of that part and later ones, while earlier parts carry on. Each part goes through begin, its
 * appends, then end.
 */
#include "io/ordered_output.h"

#include <cassert>

namespace natjoin {

void ordered_output::fail(std::uint64_t k, status why) {
  assert(!why.ok());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lowest failed part wins: after part 5 fails, a failure of 3 replaces it, and a later one
    // of 4 changes nothing.
    if (k < failed_at_.load(std::memory_order_relaxed)) {
      failure_ = why;
      failed_at_.store(k, std::memory_order_release);
    }
  }
  turn_.notify_all();
}

status ordered_output::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

status ordered_output::wait_for_turn(std::uint64_t k) {
  std::unique_lock<std::mutex> lock(mutex_);
  turn_.wait(lock, [&] { return next_ == k || stopped(k); });
  return stopped(k) ? failure_ : status();
}

status ordered_output::append(std::uint64_t k, const char* data, std::size_t n) {
  if (stopped(k)) return failure();
  const status written =
      at_offsets_ != nullptr ? at_offsets_->write_at(at_offsets_->take(n), data, n) : out_.append(data, n);
  if (!written.ok()) fail(k, written);
  return written;
}

status ordered_output::hand_over(std::uint64_t k, const char* data, std::size_t n) {
  const status waited = wait_for_turn(k);
  if (!waited.ok()) return waited;
  if (at_offsets_ == nullptr) {
    const status written = n > 0 ? append(k, data, n) : status();
    if (written.ok()) pass_turn(k);
    return written;
  }
  // Taken before the turn passes, so places follow part order: if part 0 takes 10 bytes from
  // offset 0, part 1 starts at 10.
  const std::uint64_t at = at_offsets_->take(n);
  pass_turn(k);
  const status written = n > 0 ? at_offsets_->write_at(at, data, n) : status();
  if (!written.ok()) fail(k, written);
  // An earlier part may still have been writing after it passed its turn, and failed since.
  return stopped(k) ? failure() : written;
}

void ordered_output::pass_turn(std::uint64_t k) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(next_ == k);
    next_ = k + 1;
  }
  turn_.notify_all();
}

ordered_part::ordered_part(std::size_t room) : room_(room) { held_.reserve(room); }

void ordered_part::begin(ordered_output& out, std::uint64_t k) {
  out_ = &out;
  part_ = k;
  bytes_ = 0;
  has_turn_ = false;
  held_.clear();
}

status ordered_part::take_turn() {
  const status waited = out_->wait_for_turn(part_);
  if (!waited.ok()) return waited;
  has_turn_ = true;
  if (held_.empty()) return status();
  const status written = out_->append(part_, held_.data(), held_.size());
  held_.clear();
  return written;
}

status ordered_part::append(const char* data, std::size_t n) {
  if (out_->stopped(part_)) return out_->failure();
  bytes_ += n;
  // With room 10 and 8 bytes held, 3 more do not fit: the part waits, and the held bytes go out
  // before the new ones.
  if (!has_turn_ && held_.size() + n <= room_) {
    held_.append(data, n);
    return status();
  }
  if (!has_turn_) {
    const status turn = take_turn();
    if (!turn.ok()) return turn;
  }
  return out_->append(part_, data, n);
}

status ordered_part::end() {
  if (!has_turn_) {
    const status handed = out_->hand_over(part_, held_.data(), held_.size());
    held_.clear();
    return handed;
  }
  has_turn_ = false;
  // A stopped part keeps the turn; later parts are stopped too, so none waits for it.
  if (out_->stopped(part_)) return out_->failure();
  out_->pass_turn(part_);
  return status();
}

}  // namespace natjoin
