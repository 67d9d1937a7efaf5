// text/reader: lines and tables read from a byte_source into relations. Throws std::bad_alloc where a line or a table does not fit in memory; one thread at a time.
#ifndef NATJOIN_TEXT_READER_H
#define NATJOIN_TEXT_READER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "base/pod_array.h"
#include "base/status.h"
#include "io/byte_source.h"
#include "relation/relation.h"

// The lines of a byte_source, each without its line feed and without a
// carriage return before it, so that CR LF input reads like LF input. The
// source is read in large blocks into the input's one buffer; a source that
// gives a line at a time is never read past the line returned.
class line_source {
 public:
  explicit line_source(byte_source& in) : in_(in) {}

  // The next line, valid until the next call; false if the input has ended
  // or a read failed (failure() tells which). The text_slack bytes after the
  // line can be read, so that it can be scanned in blocks. Throws
  // std::bad_alloc if the line is too long to hold.
  bool next(std::string_view& line);

  // The source's failure, if a read failed: the input did not end, it could
  // not be read on.
  const status& failure() const { return failure_; }

 private:
  // Reads the next block; false at the end of the input or on a failure.
  bool refill();

  byte_source& in_;
  pod_array<char> buf_;
  std::size_t pos_ = 0;   // the unread bytes of buf_ are [pos_, end_)
  std::size_t end_ = 0;
  std::string carry_;     // a line that spans blocks
  bool carry_returned_ = false;
  status failure_;
};

// Reads tables in text form: a header line "name(attr type, ...)" (see
// parse_header), then one line per row with the values separated by commas,
// then an empty line or the end of the input. A row with the wrong number of
// values is dropped. Empty lines before a header are skipped.
class table_reader {
 public:
  explicit table_reader(byte_source& in) : lines_(in) {}

  // Reads the first line, whatever it holds, into `title` (empty if the
  // input is empty). Fails only with read_failed.
  status read_title(std::string& title);

  // Replaces `t` by the next table and sets `found`; `found` is false, and
  // `t` empty, if the input ended before a header line. Fails with
  // bad_header (and the header's line), read_failed, or no_memory where the
  // table would hold more rows than a table can; `t` is then empty.
  status read(relation& t, bool& found);

  // Whether the last table read ran to the end of the input rather than to
  // an empty line.
  bool at_end() const { return at_end_; }

  // The number of lines read so far.
  std::uint64_t line_number() const { return line_number_; }

 private:
  bool next_line(std::string_view& line);

  line_source lines_;
  std::uint64_t line_number_ = 0;
  bool at_end_ = false;
};

#endif  // NATJOIN_TEXT_READER_H
