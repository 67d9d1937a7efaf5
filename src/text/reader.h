// text/reader: lines and tables read from a byte_source into relations. Throws std::bad_alloc where a line or a table does not fit in memory; one thread at a time.
#ifndef NATJOIN_TEXT_READER_H
#define NATJOIN_TEXT_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/pod_array.h"
#include "base/text_syntax.h"
#include "base/status.h"
#include "io/byte_source.h"
#include "relation/relation.h"

namespace natjoin {

// The lines of a byte_source, each without its line feed and without a
// carriage return before it, so that CR LF input reads like LF input. The
// source is read in large blocks into the input's one buffer; a source that
// gives a line at a time is never read past the line returned.
class line_source {
 public:
  explicit line_source(byte_source& in) : in_(in) {}

  // The next line, valid until the next call, or none at the end of the
  // input; read_failed if a read failed (and on every call after): the
  // input did not end, it could not be read on. The text_slack bytes after
  // the line can be read, so that it can be scanned in blocks. Throws
  // std::bad_alloc if the line is too long to hold.
  result<std::optional<std::string_view>> next();

  // Where the input goes on after the last line returned: the offset of
  // the byte after its line feed, or of the input's end.
  std::uint64_t next_offset() const { return base_ + pos_; }

 private:
  // Reads the next block; none at the end of the input, or the failure.
  status refill();

  byte_source& in_;
  pod_array<char> buf_;
  std::size_t pos_ = 0;   // the unread bytes of buf_ are [pos_, end_)
  std::size_t end_ = 0;
  std::uint64_t base_ = 0;  // the offset in the input of buf_[0]
  std::string carry_;     // a line that spans blocks
  bool carry_returned_ = false;
  status failure_;
};

// A line of the input without its line end: the line feed, and a carriage
// return before it, so that CR LF input reads like LF input. `end` is where
// the line feed is, or where the input ends.
inline std::string_view line_without_end(const char* begin, const char* end) {
  if (end > begin && end[-1] == text_syntax::carriage_return) --end;
  return std::string_view(begin, end - begin);
}

// A first table read again is given a part at a time (see
// join/first_rows.h): a part ends at the line that takes its bytes in the
// input, line ends included, to this size, unless a test asks for another. Large enough that the work per part is
// nothing beside that of its rows, small enough that a part and what the
// join looks up for it stay in the processor's caches.
inline constexpr std::size_t reread_part_text = std::size_t(1) << 20;

// A table as a first read found it without keeping its rows: its name and
// attributes, where its row lines are in the input, how many rows of the
// right width they hold, and how long the longest line and row are.
struct table_extent {
  relation header;                 // the name and attributes, no rows
  std::uint64_t rows_begin = 0;    // the offset of the first row line
  std::uint64_t rows_end = 0;      // just after the last one's line feed, or the input's end
  std::uint64_t rows = 0;          // the rows of the right width
  std::size_t longest_row = 0;     // the longest of them as held (see row_store), without its line feed
  std::size_t longest_line = 0;    // the longest line as read, its line end included
  // The parts the rows are given in again (see reread_part_text): the most
  // rows of the right width one holds, and the most text they take, as
  // held with their line feeds.
  std::size_t most_part_rows = 0;
  std::size_t most_part_text = 0;
  std::size_t parts = 0;           // how many parts of lines there are
  std::size_t part_bytes = reread_part_text;  // the bytes a part is cut at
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

  // The next table, or none if the input ended before a header line. Fails
  // with bad_header (and the header's line), read_failed, or no_memory
  // where the table would hold more rows than a table can.
  result<std::optional<relation>> read();

  // As read, but keeps no row: the table's header and where its rows are,
  // and how many, as the first of several reads of the same input, whose
  // parts are cut at `part_bytes` (see reread_part_text). Fails as read
  // does.
  // REQUIRES: part_bytes >= 1.
  result<std::optional<table_extent>> skim(std::size_t part_bytes = reread_part_text);

  // Whether the last table read ran to the end of the input rather than to
  // an empty line.
  bool at_end() const { return at_end_; }

  // The number of lines read so far.
  std::uint64_t line_number() const { return line_number_; }

 private:
  // The next line, counted; as line_source::next.
  result<std::optional<std::string_view>> next_line();

  // Skips empty lines, then reads and parses a header line into a table
  // without rows; none where the input ends first.
  result<std::optional<relation>> read_header();

  line_source lines_;
  std::uint64_t line_number_ = 0;
  bool at_end_ = false;
};

}  // namespace natjoin

#endif  // NATJOIN_TEXT_READER_H
