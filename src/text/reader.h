#ifndef NATJOIN_TABLE_READER_H
#define NATJOIN_TABLE_READER_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "tabla.h"

// What reading found.
enum class read_status {
  ok,          // a line or a table was read
  no_table,    // the input ended before a table's header line
  bad_header,  // the header line is not well-formed
  read_error,  // reading the input failed
  no_memory,   // a line or a table is too large to hold
};

// The lines of a stream, each without its line feed and without a carriage
// return before it, so that CR LF input reads like LF input.
class line_source {
 public:
  // Reads `in` in large blocks, or, if `exact`, never past the line feed of
  // the line it returns, so that the stream can be read on afterwards.
  line_source(std::istream& in, bool exact);

  // The next line, valid until the next call; false if the input has ended
  // or a read failed (failed() tells which). The 16 bytes after the line
  // can be read, so that it can be scanned in blocks.
  // Throws std::bad_alloc if the line is too long to hold.
  bool next(std::string_view& line);

  // Whether a read failed: the input did not end, it could not be read on.
  bool failed() const { return failed_; }

 private:
  // Reads the next block; false at the end of the input or on a failure.
  bool refill();

  // Calls read(), which reads from the stream; false if the read failed.
  // Throws std::bad_alloc where the stream's buffer ran out of memory.
  template <typename Read>
  bool read_through(Read read);

  std::istream& in_;
  bool exact_;
  std::string buf_;
  std::size_t pos_ = 0;   // the unread bytes of buf_ are [pos_, end_)
  std::size_t end_ = 0;
  std::string carry_;     // a line that spans blocks
  bool carry_returned_ = false;
  bool failed_ = false;
};

// Reads tables in text form: a header line "name(attr type, ...)" (see
// parse_header), then one line per row with the values separated by commas,
// then an empty line or the end of the input. A row with the wrong number of
// values is dropped. Empty lines before a header are skipped.
class table_reader {
 public:
  // A reader of `in`; `exact` as for line_source.
  explicit table_reader(std::istream& in, bool exact = false) : lines_(in, exact) {}

  // Reads the first line, whatever it holds, into `title` (empty if the
  // input is empty).
  read_status read_title(std::string& title);

  // Replaces `t` by the next table. On any status but ok, `t` is left
  // without attributes or rows.
  read_status read(tabla& t);

  // Whether the last table read ran to the end of the input rather than to
  // an empty line.
  bool at_end() const { return at_end_; }

  // The number of lines read so far: after bad_header, the header's line.
  std::uint64_t line_number() const { return line_number_; }

 private:
  bool next_line(std::string_view& line);

  line_source lines_;
  std::uint64_t line_number_ = 0;
  bool at_end_ = false;
};

// Reads the next table of `in` into `t`, never reading past its last line.
// Afterwards the stream is good only if the table's rows ended at an empty
// line; its failbit is set if no table was left or its header is not
// well-formed, and its badbit if reading failed.
std::istream& operator>>(std::istream& in, tabla& t);

#endif  // NATJOIN_TABLE_READER_H
