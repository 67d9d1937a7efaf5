#ifndef NATJOIN_TABLE_WRITER_H
#define NATJOIN_TABLE_WRITER_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "tabla.h"

// Output gathered into blocks of about 1 MiB, each handed to a stream in one
// write: the stream's own buffering would cost a call per value.
class block_writer {
 public:
  explicit block_writer(std::ostream& out);

  // Room for `n` bytes at the end of the output, valid until the next call.
  char* reserve(std::size_t n);

  // Ends the bytes written at reserve()'s address just before `end`; false
  // once the stream has failed.
  bool commit(char* end);

  // Appends `text`; false once the stream has failed.
  bool append(std::string_view text);

  // Hands everything held to the stream and flushes it; false once the
  // stream has failed.
  bool flush();

 private:
  static constexpr std::size_t block = 1 << 20;

  // Hands the block to the stream.
  bool write_block();

  std::ostream& out_;
  std::string buf_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

// Appends the header line of a table named `name` with attributes `attrs`:
// "name(a int, b char(3))" and a line feed.
void append_header(std::string& out, std::string_view name, const std::vector<attr_head>& attrs);

// Writes `t` in text form: its header line, one line per row with ", "
// between values, and the empty line that closes the table. False once the
// stream has failed.
bool write_table(block_writer& out, const tabla& t);

// Writes `t` in text form to `out`.
std::ostream& operator<<(std::ostream& out, const tabla& t);

#endif  // NATJOIN_TABLE_WRITER_H
