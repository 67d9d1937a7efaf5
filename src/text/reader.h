// text/reader: lines and tables read from a byte_source into relations, a large table's rows made on the workers of a pool where one is given. Throws std::bad_alloc where a line or a table does not fit in memory; one thread at a time calls it.
#ifndef NATJOIN_TEXT_READER_H
#define NATJOIN_TEXT_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pod_array.h"
#include "base/pool_on_demand.h"
#include "base/text_syntax.h"
#include "base/status.h"
#include "io/byte_source.h"
#include "relation/relation.h"
#include "text/line_stretches.h"
#include "text/rows_on_workers.h"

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

  // Whole lines that follow, in the input's buffer as they were read.
  struct line_run {
    // The lines, each with its line end, the last one without a line feed
    // only where the input ends there. The text_slack bytes after them
    // can be read.
    std::string_view bytes;
    bool input_ends = false;  // nothing follows `bytes`
  };

  // The whole lines of the next `most` bytes, the source being read until
  // the buffer holds that many, the input ends, or what a read that gave
  // fewer bytes than asked for holds an empty line: so that a source that
  // gives a line at a time is never read past the empty line that ends a
  // table. Empty, and not input_ends, where the next line is longer than
  // `most`: next() then reads it. The lines stay as they are until the
  // next call; skip() moves past those used. read_failed as next(); throws
  // std::bad_alloc where the buffer cannot grow to `most` bytes.
  // REQUIRES: most >= 1.
  result<line_run> next_lines(std::size_t most);

  // Moves past the first `n` bytes of what next_lines gave.
  // REQUIRES: they end a line of it, or its bytes.
  void skip(std::size_t n) { pos_ += n; }

 private:
  // Reads the next block; none at the end of the input, or the failure.
  status refill();

  // Moves the unread bytes to the buffer's front, and makes it hold at
  // least `bytes` of the input, and text_slack more.
  void make_room(std::size_t bytes);

  byte_source& in_;
  pod_array<char> buf_;
  std::size_t pos_ = 0;   // the unread bytes of buf_ are [pos_, end_)
  std::size_t end_ = 0;
  std::uint64_t base_ = 0;  // the offset in the input of buf_[0]
  std::string carry_;     // a line that spans blocks
  bool carry_returned_ = false;
  bool input_ended_ = false;  // a read gave nothing: nothing follows end_
  status failure_;
};

// A first table read again is given a part at a time (see
// join/first_rows.h): a part ends at the line that takes its bytes in the
// input, line ends included, to this size, unless a test asks for another. Large enough that the work per part is
// nothing beside that of its rows, small enough that a part and what the
// join looks up for it stay in the processor's caches.
inline constexpr std::size_t reread_part_text = std::size_t(1) << 20;

// The part of a first table read again that the line beginning at `begin`
// in the input is in, the table's rows beginning at `rows_begin`: parts are
// cut at `part_bytes` into the rows, a part ending with the line that holds
// its last byte, so that each line's part is known from where it begins.
// A line longer than `part_bytes` leaves the parts it spans past its own
// without a line. The one rule of the first read, which measures the
// parts, and of the reads again, which take them.
// REQUIRES: begin >= rows_begin; part_bytes >= 1.
inline std::uint64_t part_of_line(std::uint64_t begin, std::uint64_t rows_begin,
                                  std::size_t part_bytes) {
  return (begin - rows_begin) / part_bytes;
}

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

// A table read on several workers takes its lines a run of this many
// bytes per worker at a time, unless a test asks for another: enough that
// the workers' two passes over a run dwarf the cost of starting them, few
// enough that the run stays in the processor's caches between the passes
// and the memory it takes beside the tables stays small.
inline constexpr std::size_t run_bytes_per_worker = std::size_t(1) << 20;
inline constexpr std::size_t any_run_size = 0;

// Reads tables in text form: a header line "name(attr type, ...)" (see
// parse_header), then one line per row with the values separated by commas,
// then an empty line or the end of the input. A row with the wrong number of
// values is dropped. Empty lines before a header are skipped.
struct part_tally;

class table_reader {
 public:
  // A reader of `in`. Where `workers` is given (and outlives the reader),
  // read() makes the rows of a table that is not small on all of them,
  // the pool made then, a run of up to `run_bytes` of its lines at a time
  // (any_run_size: run_bytes_per_worker for each worker); the tables are
  // the same as one thread reads.
  explicit table_reader(byte_source& in, pool_on_demand* workers = nullptr,
                        std::size_t run_bytes = any_run_size);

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

  // Reads the rows of `t` a line at a time up to the table's end, or until
  // the lines read take `most` bytes; whether the table ended.
  result<bool> read_rows_one_by_one(relation& t, std::uint64_t most);

  // Reads the rows of `t` to the table's end, a run of lines at a time on
  // the workers (see rows_on_workers.h).
  status read_rows_on_workers(relation& t);

  // Measures the row lines of `t` as skim does, a line at a time, up to
  // the table's end or until the lines read take `most` bytes, the part
  // being measured in `open`; whether the table ended.
  result<bool> skim_one_by_one(table_extent& t, part_tally& open, const row_store& shape,
                               std::uint64_t most);

  // Measures the row lines of `t` to the table's end, a run of lines at a
  // time on the workers (see skim_on_workers.h).
  status skim_on_workers(table_extent& t, part_tally& open, const row_store& shape);

  // How many bytes of a table are read a line at a time before the rest
  // is read a run at a time on the workers, and the fewest a run is worth
  // them for.
  std::uint64_t bytes_one_by_one() const;

  // Reads the rest of a table a run of lines at a time: each run, with
  // where it begins in the input and the size asked for it, to
  // on_workers(pool, lines, offset, run), which gives back what it took;
  // a line longer than a run, or a run too short for the workers, to
  // one_by_one(most), which reads lines of `most` bytes or more at a time
  // and tells whether the table ended.
  template <typename OneByOne, typename OnWorkers>
  status in_runs(OneByOne&& one_by_one, OnWorkers&& on_workers);

  line_source lines_;
  pool_on_demand* workers_;
  std::size_t run_bytes_;  // any_run_size: as the pool's workers
  std::vector<row_stretch> stretches_;
  std::uint64_t line_number_ = 0;
  bool at_end_ = false;
};

}  // namespace natjoin

#endif  // NATJOIN_TEXT_READER_H
