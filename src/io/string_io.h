// string_source and string_sink: a byte_source over a string and a byte_sink into one, for tests, fuzzing and benchmarks. Throw only std::bad_alloc; one thread at a time.
#ifndef NATJOIN_IO_STRING_IO_H
#define NATJOIN_IO_STRING_IO_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "io/offset_source.h"

namespace natjoin {

// Gives the bytes of a string, then its end.
class string_source : public byte_source {
 public:
  explicit string_source(std::string text) : text_(std::move(text)) {}

  status read(char* to, std::size_t n, std::size_t& got) override {
    got = std::min(n, text_.size() - pos_);
    std::memcpy(to, text_.data() + pos_, got);
    pos_ += got;
    return status();
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// Gives the bytes of a string as a file that can be read again at any
// offset: read from the front at most `step` bytes a read, and by offset
// as asked. Before each read by offset, `before_read_at` (if set) is
// called with the offset, and may change the text, as another program
// changing the file between two reads would; `changed` stands for the
// file's modification time, which such a change may move or leave.
class string_file : public byte_source, public offset_source {
 public:
  explicit string_file(std::string text, std::size_t step = std::size_t(-1))
      : text(std::move(text)), step_(step) {}

  std::string text;
  std::int64_t changed = 0;
  std::function<void(string_file&, std::uint64_t offset)> before_read_at;

  status read(char* to, std::size_t n, std::size_t& got) override {
    got = std::min({n, step_, text.size() - std::min(pos_, text.size())});
    if (got > 0) std::memcpy(to, text.data() + pos_, got);
    pos_ += got;
    return status();
  }

  offset_source* rereadable() override { return this; }

  status read_at(std::uint64_t offset, char* to, std::size_t n, std::size_t& got) override {
    if (before_read_at) before_read_at(*this, offset);
    // An offset past the end (the text made shorter) gives nothing, and
    // is never added to the text's address.
    got = offset < text.size() ? std::min<std::size_t>(n, text.size() - offset) : 0;
    if (got > 0) std::memcpy(to, text.data() + offset, got);
    return status();
  }

  status stamp(file_stamp& now) override {
    now = file_stamp{1, 1, text.size(), changed, 0};
    return status();
  }

 private:
  std::size_t step_;
  std::size_t pos_ = 0;
};

// Keeps every byte appended to it in a string, also after the run is
// abandoned, so that a test can see what was written.
class string_sink : public output_sink {
 public:
  status append(const char* data, std::size_t n) override {
    text_.append(data, n);
    return status();
  }
  status begin() override { return status(); }
  status commit() override { return status(); }
  void abandon() override {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace natjoin

#endif  // NATJOIN_IO_STRING_IO_H
