#ifndef NATJOIN_TABLA_TEXT_H
#define NATJOIN_TABLA_TEXT_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "row_matcher.h"
#include "tabla.h"

// The text form of a table: a header line "name(attr type, ...)", where a type
// is "int" or "char(N)", then one line of comma-separated values per row, then
// an empty line (or the end of the input).

// What reading one table found.
enum class read_status {
  ok,          // a table was read
  no_table,    // the input ended before a header line
  bad_header,  // the header line is not well-formed
  read_error,  // reading the stream failed (an I/O error)
  no_memory,   // a line, or the table, does not fit in memory
};

// Reads lines and tables from a stream, counting the lines it has consumed.
// A carriage return that ends a line is not part of it, so CR LF input reads
// like LF input. A failed read, or a line too long for memory, is never
// taken for the end of the input: it stops the reader, and error() tells
// which it was.
class tabla_reader {
 public:
  explicit tabla_reader(std::istream& in) : in_(in) {}

  // Reads one line into `line`; false, with `line` empty, if nothing was left
  // or reading failed (see error()).
  bool read_line(std::string& line);

  // Replaces `t` by the next table of the input. Afterwards the stream is
  // still good only if the table's rows ended at an empty line. On any
  // status but ok the stream's failbit is set and `t` has no columns.
  read_status read(tabla& t);

  // Whether another table follows: skips the empty lines before it and
  // keeps its header line for the next read. False if only empty lines, or
  // nothing, are left, or reading failed.
  bool more_tables();

  // read_status::ok while reading has not failed; read_error or no_memory
  // once it has. Nothing more is read after a failure.
  read_status error() const { return error_; }

  // The number of lines consumed so far: after a bad_header, the header's
  // line number.
  std::uint64_t line_number() const { return line_number_; }

 private:
  // read() without the clean-up of a failure.
  read_status read_table(tabla& t);

  std::istream& in_;
  std::uint64_t line_number_ = 0;
  std::string line_;
  bool header_waiting_ = false;  // line_ holds the next table's header
  read_status error_ = read_status::ok;
};

// Reads the next table into `t`, replacing its name, attributes and rows.
// Sets the stream's failbit if no table was left, its header is not
// well-formed or reading failed; leaves the stream good only if the rows
// ended at an empty line.
std::istream& operator>>(std::istream& in, tabla& t);

// Writes `t` in text form: the header, one line per row with ", " between
// values, and the empty line that closes the table. Stops writing once the
// stream fails.
std::ostream& operator<<(std::ostream& out, const tabla& t);

// The natural join of two tables, decided but not built: writing it gives
// the text that `left.join(right)` and then `out << left` would, its rows
// going to the stream as they are found. The tables must outlive it
// unchanged.
class join_writer {
 public:
  // Plans the join, indexes `right` and counts the join's rows. Throws
  // std::bad_alloc where `left.join(right)` would, so a join that cannot be
  // done is known before anything is written.
  join_writer(const tabla& left, const tabla& right);

  // Writes the join, named "result"; stops writing once the stream fails.
  // REQUIRES: called at most once.
  std::ostream& write(std::ostream& out);

 private:
  join_writer(const tabla& left, const tabla& right, const join_plan& plan);

  const tabla& left_;
  std::vector<const attr_head*> columns_;
  row_matcher matcher_;
  bool written_ = false;
};

// join_writer(left, right).write(out): writes the natural join of `left` and
// `right` without building it. Throws std::bad_alloc, before writing
// anything, where the join would.
std::ostream& write_join(std::ostream& out, const tabla& left, const tabla& right);

#endif  // NATJOIN_TABLA_TEXT_H
