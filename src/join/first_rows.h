// join/first_rows: the rows of a join's first table, given a part at a time: held whole in memory, or read again from the input file for each pass. Throws std::bad_alloc only when made; one thread at a time.
#ifndef NATJOIN_JOIN_FIRST_ROWS_H
#define NATJOIN_JOIN_FIRST_ROWS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/pod_array.h"
#include "base/status.h"
#include "io/reread_guard.h"
#include "relation/relation.h"
#include "text/reader.h"

namespace natjoin {

// The rows of the first table of a join, in order, a part at a time, as
// many times over as the join needs them. Where the input is a file that
// can be read again, the table is never held: each pass reads its rows
// again, through a guard that fails the read if the file changed, into
// room of about a megabyte made once. Otherwise the table is held, and is
// its own one part.
class first_rows {
 public:
  // The rows of `held`, in one part. `held` must outlive this and stay
  // unchanged.
  explicit first_rows(const relation& held);

  // The rows that a first read found where `extent` says, read again
  // through `guard`, a part at a time, of a table with the name and
  // attributes of `header`. Makes all the room reading needs: a pass
  // allocates nothing. `header` and `guard` must outlive this, and `guard`
  // must have recorded every stretch of the file that holds those rows.
  // Throws std::bad_alloc.
  first_rows(const relation& header, const table_extent& extent, reread_guard& guard);

  first_rows(const first_rows&) = delete;
  first_rows& operator=(const first_rows&) = delete;

  // The table's name and attributes; where it is held, the table itself.
  const relation& header() const { return *header_; }

  // Whether the rows are held, in one part.
  bool held() const { return guard_ == nullptr; }

  // The number of rows, and the length of the longest one as held (values
  // separated by value_separator), without its line feed.
  std::uint64_t size() const { return size_; }
  std::size_t longest_row() const { return longest_row_; }

  // The most rows a part holds, and how many parts there are.
  std::size_t most_part_rows() const { return most_part_rows_; }
  std::size_t parts() const { return parts_; }

  // Starts a pass: the next part is the first.
  void rewind();

  // Sets `part` to the next part, a table with the name and attributes of
  // header() and the next rows, or to nullptr after the last; the part
  // stays valid until the next call. read_failed, with `part` nullptr, if
  // the file cannot be read again or is not as the first read found it
  // (no_memory if a row did not fit its part, which the room made rules
  // out).
  // Allocates nothing. The rows given so far are shown on the run's
  // progress line (see io/progress.h).
  status next(const relation*& part);

  // The same in two steps, for parts read in turn and made into rows apart,
  // as on threads of their own: next_lines sets `lines` to the next part's
  // lines as the file has them, line ends included (empty after the last),
  // valid until the next call; make_rows then makes them the rows of
  // `part`, which part_room() made. Neither allocates.
  // REQUIRES: !held().
  status next_lines(std::string_view& lines);
  status make_rows(std::string_view lines, relation& part) const;

  // A table with the name and attributes of header(), with room for the
  // rows of any part; and the most bytes next_lines gives. Throws
  // std::bad_alloc.
  relation part_room() const;
  std::size_t most_part_lines() const { return most_part_lines_; }
  std::size_t longest_line() const { return longest_line_; }
  std::size_t part_bytes() const { return part_bytes_; }

 private:
  // Reads the next stretch of the file after the bytes not yet taken.
  status fill();

  const relation* header_;
  std::uint64_t size_ = 0;
  std::size_t longest_row_ = 0;
  std::size_t most_part_rows_ = 0;
  std::size_t parts_ = 1;
  std::size_t part_bytes_ = reread_part_text;  // read again: where parts are cut
  std::size_t most_part_text_ = 0;   // read again: as held, line feeds included
  std::size_t most_part_lines_ = 0;  // read again: as the file has them
  std::size_t longest_line_ = 0;
  bool given_ = false;  // held: the one part has been given in this pass
  std::uint64_t rows_given_ = 0;  // in this pass, shown on the run's progress line

  // Read again: where the rows are, and the room they are read into.
  reread_guard* guard_ = nullptr;
  std::uint64_t rows_begin_ = 0, rows_end_ = 0;
  std::size_t next_stretch_ = 0;
  pod_array<char> buf_;
  std::size_t pos_ = 0, end_ = 0;   // the bytes not yet taken are buf_[pos_ .. end_)
  std::size_t scanned_ = 0;         // the last line feed before buf_[scanned_] ends a line taken
  std::uint64_t at_ = 0;            // the offset in the file of buf_[pos_]
  relation part_;
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_FIRST_ROWS_H
