#ifndef NATJOIN_TESTS_FAILING_IO_H
#define NATJOIN_TESTS_FAILING_IO_H

#include <algorithm>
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

}  // namespace natjoin

#endif  // NATJOIN_TESTS_FAILING_IO_H
