#ifndef NATJOIN_TESTS_FAILING_INPUT_H
#define NATJOIN_TESTS_FAILING_INPUT_H

#include <functional>
#include <streambuf>
#include <string>
#include <utility>

// A stream buffer that gives `text` and then, where the next bytes would be
// read, calls `fail`, which throws: std::ios_base::failure as a file whose
// disk fails halfway through, std::bad_alloc as a line too long for memory.
class failing_input : public std::streambuf {
 public:
  failing_input(std::string text, std::function<void()> fail)
      : text_(std::move(text)), fail_(std::move(fail)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    fail_();
    return traits_type::eof();
  }

 private:
  std::string text_;
  std::function<void()> fail_;
};

#endif  // NATJOIN_TESTS_FAILING_INPUT_H
