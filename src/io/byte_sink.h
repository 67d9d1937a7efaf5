// byte_sink: where a run's bytes go, appended a block at a time. Implementations say what throws; one thread at a time.
#ifndef NATJOIN_IO_BYTE_SINK_H
#define NATJOIN_IO_BYTE_SINK_H

#include <cstddef>

#include "base/status.h"

namespace natjoin {

// A sequence of bytes written at the end.
class byte_sink {
 public:
  virtual ~byte_sink() = default;

  // Appends the `n` bytes at `data`; write_failed if they could not all be
  // written (a full disk, a file size limit). After a failure what was
  // appended is unspecified.
  virtual status append(const char* data, std::size_t n) = 0;
};

// A sink that takes a run's whole output: readied just before the first
// byte, then kept, or undone where the run fails.
class output_sink : public byte_sink {
 public:
  // Readies the output to be written from its start; write_failed if it
  // cannot be. Called once, before the first append.
  virtual status begin() = 0;

  // Keeps what was written; write_failed if that fails, the output then
  // still to be abandoned.
  virtual status commit() = 0;

  // Undoes what the run did to the output, as far as the sink can.
  virtual void abandon() = 0;
};

}  // namespace natjoin

#endif  // NATJOIN_IO_BYTE_SINK_H
