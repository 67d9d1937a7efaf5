// byte_sink: where a run's bytes go, appended a block at a time. Implementations say what throws; one thread at a time.
#ifndef NATJOIN_IO_BYTE_SINK_H
#define NATJOIN_IO_BYTE_SINK_H

#include <cstddef>

#include "base/status.h"

// A sequence of bytes written at the end.
class byte_sink {
 public:
  virtual ~byte_sink() = default;

  // Appends the `n` bytes at `data`; write_failed if they could not all be
  // written (a full disk, a file size limit). After a failure what was
  // appended is unspecified.
  virtual status append(const char* data, std::size_t n) = 0;
};

#endif  // NATJOIN_IO_BYTE_SINK_H
