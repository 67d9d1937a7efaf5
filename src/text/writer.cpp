#include "text/writer.h"

#include <cassert>
#include <cstring>

#include "base/copy_bytes.h"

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
    status_ = out_.append(text.data(), text.size());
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

}  // namespace natjoin
