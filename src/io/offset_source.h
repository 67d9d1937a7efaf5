// offset_source: a file that can be read again at any offset, and that tells what it looks like now. Implementations say what throws; one thread at a time.
#ifndef NATJOIN_IO_OFFSET_SOURCE_H
#define NATJOIN_IO_OFFSET_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "base/status.h"

namespace natjoin {

// What a file looks like from outside: which file it is, how large, and
// when it was last changed. Two stamps differ when the file was replaced,
// grew, shrank, or was written to in the meantime (as far as its clock
// tells).
struct file_stamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t changed_seconds = 0, changed_nanoseconds = 0;

  friend bool operator==(const file_stamp&, const file_stamp&) = default;
};

// A file that can be read at any offset, as often as needed: a regular
// file, not a pipe.
class offset_source {
 public:
  virtual ~offset_source() = default;

  // Reads the `n` bytes at `offset` into `to`, or as many as are left
  // before the end of the file, and sets `got` to how many. A read that
  // fails returns read_failed, with `got` 0: a failure is never taken for
  // the end. REQUIRES: n > 0.
  virtual status read_at(std::uint64_t offset, char* to, std::size_t n, std::size_t& got) = 0;

  // Sets `now` to the file's stamp as it is now; read_failed if it cannot
  // be had.
  virtual status stamp(file_stamp& now) = 0;
};

}  // namespace natjoin

#endif  // NATJOIN_IO_OFFSET_SOURCE_H
