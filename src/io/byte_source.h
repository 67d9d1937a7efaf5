// byte_source: where a run's bytes come from, read into the caller's block. Implementations say what throws; one thread at a time.
#ifndef NATJOIN_IO_BYTE_SOURCE_H
#define NATJOIN_IO_BYTE_SOURCE_H

#include <cstddef>

#include "base/status.h"
#include "io/offset_source.h"

namespace natjoin {

// A sequence of bytes read from the front, a block at a time.
class byte_source {
 public:
  virtual ~byte_source() = default;

  // Reads up to `n` bytes into `to` and sets `got` to how many: 0 only at
  // the end of the input. A read that fails returns read_failed, with `got`
  // 0: a failure is never taken for the end. May throw std::bad_alloc.
  // REQUIRES: n > 0.
  virtual status read(char* to, std::size_t n, std::size_t& got) = 0;

  // The same bytes as a file that can be read again at any offset, the
  // offsets counting from the first byte read(); nullptr for a source that
  // can be read only once, as a pipe. Changes nothing.
  virtual offset_source* rereadable() { return nullptr; }
};

}  // namespace natjoin

#endif  // NATJOIN_IO_BYTE_SOURCE_H
