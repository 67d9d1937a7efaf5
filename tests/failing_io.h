#ifndef NATJOIN_TESTS_FAILING_IO_H
#define NATJOIN_TESTS_FAILING_IO_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "io/byte_sink.h"
#include "io/byte_source.h"

namespace natjoin {

// A byte source that gives `text`, a few bytes a read, and then, where the
// next bytes would be read, returns what `then` does: read_failed as a file
// whose disk fails halfway through, none as the end of the input; or `then`
// throws std::bad_alloc, as a buffer that could not get memory.
class failing_source : public byte_source {
 public:
  failing_source(std::string text, std::function<status()> then)
      : text_(std::move(text)), then_(std::move(then)) {}

  status read(char* to, std::size_t n, std::size_t& got) override {
    got = std::min({n, text_.size() - pos_, std::size_t(7)});
    if (got > 0) {
      std::memcpy(to, text_.data() + pos_, got);
      pos_ += got;
      return status();
    }
    return then_ ? then_() : status();
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
  std::function<status()> then_;
};

// An output that takes `room` bytes and then fails, like a full disk.
class full_sink : public output_sink {
 public:
  explicit full_sink(std::size_t room) : room_(room) {}

  status append(const char* data, std::size_t n) override {
    const std::size_t taken = std::min(n, room_);
    text_.append(data, taken);
    room_ -= taken;
    return taken == n ? status() : status::write_failed();
  }

  status begin() override { return status(); }
  status commit() override { return status(); }
  void abandon() override {}

  const std::string& text() const { return text_; }

 private:
  std::size_t room_;
  std::string text_;
};

// An output written at offsets, as a file written aside is: its bytes are
// kept in room for `room` bytes made at once, so that take() moves nothing
// while other threads write. A write of bytes at or past `fail_from`
// copies those before it and fails, like a disk that fills there, and so
// does one of bytes not taken, or past the room.
class offset_string_sink : public output_sink, public offset_sink {
 public:
  explicit offset_string_sink(std::size_t room, std::uint64_t fail_from = UINT64_MAX)
      : bytes_(room, '\0'), fail_from_(fail_from) {}

  status append(const char* data, std::size_t n) override { return write_at(take(n), data, n); }
  offset_sink* at_offsets() override { return this; }
  status begin() override { return status(); }
  status commit() override { return status(); }
  void abandon() override {}

  std::uint64_t take(std::size_t n) override {
    return taken_.fetch_add(n, std::memory_order_acq_rel);
  }

  status write_at(std::uint64_t offset, const char* data, std::size_t n) override {
    const std::uint64_t end = offset + n;
    if (end > taken_.load(std::memory_order_acquire)) return status::write_failed();
    const std::uint64_t kept = std::min<std::uint64_t>({end, fail_from_, bytes_.size()});
    if (kept > offset) std::memcpy(bytes_.data() + offset, data, kept - offset);
    return kept == end ? status() : status::write_failed();
  }

  // The bytes taken, as written: one taken and never written is NUL.
  // REQUIRES: no write runs.
  std::string text() const {
    return bytes_.substr(0, std::min<std::uint64_t>(taken_.load(), bytes_.size()));
  }

 private:
  std::string bytes_;
  const std::uint64_t fail_from_;
  std::atomic<std::uint64_t> taken_{0};
};

}  // namespace natjoin

#endif  // NATJOIN_TESTS_FAILING_IO_H
