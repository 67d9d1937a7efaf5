// byte_sink: where a run's bytes go, appended a block at a time, or, where the sink can, written at offsets from several threads. Implementations say what throws; one thread at a time, but for offset_sink::write_at.
#ifndef NATJOIN_IO_BYTE_SINK_H
#define NATJOIN_IO_BYTE_SINK_H

#include <cstddef>
#include <cstdint>

#include "base/status.h"

namespace natjoin {

// A sink's bytes written where they go rather than one after the other:
// a stretch of the output is taken at its end, in the output's order, and
// then written by whichever thread has its bytes, many at once. An output
// too large for one thread to write at the speed it is made is so filled
// on every processor.
class offset_sink {
 public:
  virtual ~offset_sink() = default;

  // Takes the `n` bytes after every byte appended or taken before, and
  // gives back the offset of the first; room is made for them where the
  // sink can make it, so that writing them fails only as appending them
  // would. One thread at a time, none appending meanwhile.
  virtual std::uint64_t take(std::size_t n) = 0;

  // Writes the `n` bytes at `data` at `offset`, within what was taken;
  // write_failed if they could not all be written. Safe from several
  // threads at once, each on bytes of its own.
  virtual status write_at(std::uint64_t offset, const char* data, std::size_t n) = 0;
};

// A sequence of bytes written at the end.
class byte_sink {
 public:
  virtual ~byte_sink() = default;

  // Appends the `n` bytes at `data`; write_failed if they could not all be
  // written (a full disk, a file size limit). After a failure what was
  // appended is unspecified.
  virtual status append(const char* data, std::size_t n) = 0;

  // The sink as one written at offsets, which every append then goes on
  // after; nullptr where it cannot be (a pipe, a terminal, a file written
  // in place). Where it is, a failure of either is the sink's.
  virtual offset_sink* at_offsets() { return nullptr; }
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
