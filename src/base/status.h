// status: how a step of a run ended, carried up to the one place that prints its message. Throws nothing; safe from any thread.
#ifndef NATJOIN_BASE_STATUS_H
#define NATJOIN_BASE_STATUS_H

#include <cassert>
#include <cstdint>
#include <utility>

namespace natjoin {

// How a step of a run ended: the command line, opening the files, reading,
// checking, joining or writing. A failure is found where it happens and
// handed up unchanged; only the program's report (program/program.h)
// turns it into words and an exit status.
// std::bad_alloc is not a status: it stands for an allocation that failed,
// and is caught once, by the program's face, as no_memory.
class [[nodiscard]] status {
 public:
  enum class kind {
    none,             // no failure
    wrong_arg_count,  // the command line does not name an input and an output
    bad_input,        // the input cannot be opened or read at all
    same_file,        // the output is the input
    bad_output,       // the output cannot be opened
    bad_header,       // a table's header line is not well-formed; line() tells which
    read_failed,   // reading the input failed partway (never its end)
    no_memory,     // a table or a join would hold more rows than a table can,
                   // or would not fit in memory
    write_failed,  // writing the output failed
  };

  status() = default;
  static status wrong_arg_count() { return status(kind::wrong_arg_count, 0); }
  static status bad_input() { return status(kind::bad_input, 0); }
  static status same_file() { return status(kind::same_file, 0); }
  static status bad_output() { return status(kind::bad_output, 0); }
  static status bad_header(std::uint64_t line) { return status(kind::bad_header, line); }
  static status read_failed() { return status(kind::read_failed, 0); }
  static status no_memory() { return status(kind::no_memory, 0); }
  static status write_failed() { return status(kind::write_failed, 0); }

  bool ok() const { return kind_ == kind::none; }
  kind what() const { return kind_; }
  // For bad_header: the header's line, the title being line 1.
  std::uint64_t line() const { return line_; }

  friend bool operator==(const status&, const status&) = default;

 private:
  status(kind k, std::uint64_t line) : kind_(k), line_(line) {}

  kind kind_ = kind::none;
  std::uint64_t line_ = 0;
};

// A value, or the failure that kept it from being had: what a step that
// can fail gives back when it also has something to give.
template <typename T>
class [[nodiscard]] result {
 public:
  // The value.
  result(T value) : value_(std::move(value)) {}
  // The failure. REQUIRES: !failure.ok().
  result(status failure) : status_(failure) { assert(!failure.ok()); }

  bool ok() const { return status_.ok(); }
  const status& failure() const { return status_; }

  // REQUIRES: ok().
  T& value() {
    assert(ok());
    return value_;
  }

 private:
  status status_;
  T value_{};
};

}  // namespace natjoin

#endif  // NATJOIN_BASE_STATUS_H
