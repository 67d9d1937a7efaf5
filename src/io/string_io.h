// string_source and string_sink: a byte_source over a string and a byte_sink into one, for tests, fuzzing and benchmarks. Throw only std::bad_alloc; one thread at a time.
#ifndef NATJOIN_IO_STRING_IO_H
#define NATJOIN_IO_STRING_IO_H

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "io/byte_sink.h"
#include "io/byte_source.h"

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

// Keeps every byte appended to it in a string.
class string_sink : public byte_sink {
 public:
  status append(const char* data, std::size_t n) override {
    text_.append(data, n);
    return status();
  }

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

#endif  // NATJOIN_IO_STRING_IO_H
