// join/joined_row: how a joined row is put together from its tables' slices, in the writer's block or piece by piece past it. Throws nothing; safe from any thread on memory and writers of its own.
#ifndef NATJOIN_JOIN_JOINED_ROW_H
#define NATJOIN_JOIN_JOINED_ROW_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/copy_bytes.h"
#include "base/status.h"
#include "base/text_syntax.h"
#include "join/slice.h"
#include "text/writer.h"

namespace natjoin {

// A joined row is each level's slice in turn, the first table's first,
// each piece of a slice after value_separator where it has one, then a
// line feed. Put together here alone, whether into memory or to a writer.

// Copies `slice`'s pieces of one row, pieces[0 .. slice.pieces() - 1], to
// `at`, and moves `at` past them. The copies may run past their ends.
// REQUIRES: the text_slack bytes after each piece can be read, and after
// the row's end written (as in a table's text, the writer's block, and the
// rooms of joined rows made for it).
inline void put_slice(char*& at, const table_slice& slice, const std::string_view* pieces) {
  // Held in locals: a store through a char pointer could, for all the
  // compiler knows, change the slice and `at` itself.
  char* to = at;
  const std::size_t n = slice.pieces();
  const std::uint8_t* separators = slice.separators();
  for (std::size_t k = 0; k < n; ++k) {
    if (separators[k]) {
      std::memcpy(to, text_syntax::value_separator.data(), text_syntax::value_separator.size());
      to += text_syntax::value_separator.size();
    }
    copy_bytes(to, pieces[k].data(), pieces[k].size());
    to += pieces[k].size();
  }
  at = to;
}

// Where a joined row is put together in memory: one stretch, reserved for
// its size.
class row_in_memory {
 public:
  // REQUIRES: as put_slice's, from `at` on.
  explicit row_in_memory(char* at) : at_(at) {}
  void slice(const table_slice& s, const std::string_view* pieces) { put_slice(at_, s, pieces); }
  // Text already put together, as the slices of several levels.
  void text(std::string_view t) {
    copy_bytes(at_, t.data(), t.size());
    at_ += t.size();
  }
  void end() { *at_++ = text_syntax::line_feed; }
  char* at() const { return at_; }

 private:
  char* at_;
};

// Where a joined row goes to the writer piece by piece: a row longer than
// the writer's block, never put together whole.
class row_in_pieces {
 public:
  explicit row_in_pieces(block_writer& out) : out_(out) {}
  void slice(const table_slice& s, const std::string_view* pieces) {
    for (std::size_t k = 0; k < s.pieces() && done_.ok(); ++k) {
      if (s.separators()[k]) done_ = out_.append(text_syntax::value_separator);
      if (done_.ok()) done_ = out_.append(pieces[k]);
    }
  }
  void text(std::string_view t) {
    if (done_.ok()) done_ = out_.append(t);
  }
  void end() { text(std::string_view(&text_syntax::line_feed, 1)); }
  status done() const { return done_; }

 private:
  block_writer& out_;
  status done_;
};

// Writes a joined row of `size` bytes, its line feed included, to `out`:
// compose(row) gives each of its slices in turn to row.slice() (or text
// already put together to row.text()), and the row's end is added. In one
// stretch of the writer's block where it fits, piece by piece past it. The
// sink's failure once it has failed.
template <typename Compose>
status write_joined_row(block_writer& out, std::size_t size, Compose&& compose) {
  if (size <= block_writer::most_reserved) {
    row_in_memory row(out.reserve(size));
    compose(row);
    row.end();
    return out.commit(row.at());
  }
  row_in_pieces row(out);
  compose(row);
  row.end();
  return row.done();
}

}  // namespace natjoin

#endif  // NATJOIN_JOIN_JOINED_ROW_H
