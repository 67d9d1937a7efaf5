#include "text/writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/copy_bytes.h"
#include "io/file_system.h"

namespace natjoin {

block_writer::block_writer(byte_sink& out) : out_(out) {
  // Room for a block and as much again: a block is handed over once it is
  // full, never sooner, so the sink can take it without copying it.
  buf_.extend(2 * block + text_slack);
}

char* block_writer::reserve(std::size_t n) {
  assert(n <= most_reserved);
  // What is held is less than a block, so a block's room is left after it,
  // or after handing it over.
  // A failed write is kept in status_, which commit() and flush() give
  // back: the caller fills the room either way.
  if (buf_.size() - text_slack - used_ < n) static_cast<void>(write_block());
  return buf_.data() + used_;
}

status block_writer::commit(char* end) {
  used_ = end - buf_.data();
  if (used_ >= block) return write_block();
  return status_;
}

status block_writer::append(std::string_view text) {
  if (text.empty()) return status_;
  if (text.size() >= block) {
    // A large piece, such as a table's rows, goes to the sink as it is.
    if (!write_block().ok()) return status_;
    offset_sink* const spread =
        pool_ != nullptr && pool_->size() > 1 && text.size() >= least_spread ? out_.at_offsets() : nullptr;
    status_ = spread != nullptr ? write_spread(*spread, text) : out_.append(text.data(), text.size());
    return status_;
  }
  char* p = reserve(text.size());
  std::memcpy(p, text.data(), text.size());
  return commit(p + text.size());
}

status block_writer::write_block() {
  if (used_ > 0 && status_.ok()) status_ = out_.append(buf_.data(), used_);
  used_ = 0;
  return status_;
}

status block_writer::flush() { return write_block(); }

offset_sink* block_writer::at_offsets() {
  if (pool_ == nullptr) return nullptr;
  return write_block().ok() ? out_.at_offsets() : nullptr;
}

status block_writer::write_spread(offset_sink& sink, std::string_view text) {
  // Stretches small enough that every worker has several, so that one
  // slow to get its pages does not hold up the rest, and cut at the
  // file's large pages, each of which is then one stretch's (a page two
  // threads write is made by one while the other waits).
  constexpr std::size_t stretch = file_system::large_page;
  const std::uint64_t at = sink.take(text.size());
  const std::size_t first = std::min<std::size_t>(text.size(), stretch - at % stretch);
  const std::size_t stretches = 1 + (text.size() - first + stretch - 1) / stretch;
  std::mutex failing;
  std::size_t first_failed = std::numeric_limits<std::size_t>::max();
  status failure;
  worker_pool::for_each(pool_, stretches, [&](std::size_t i) {
    const std::size_t from = i == 0 ? 0 : first + (i - 1) * stretch;
    const std::size_t n = i == 0 ? first : std::min(stretch, text.size() - from);
    const status written = sink.write_at(at + from, text.data() + from, n);
    if (written.ok()) return;
    std::lock_guard<std::mutex> lock(failing);
    if (i < first_failed) {
      first_failed = i;
      failure = written;
    }
  });
  return failure;
}

}  // namespace natjoin
