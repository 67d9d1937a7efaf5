// text/writer: block_writer, the output gathered into large blocks, each appended to a byte_sink at once, and a large piece written by every worker where the sink is written at offsets. Throws only std::bad_alloc; one thread at a time.
#ifndef NATJOIN_TEXT_WRITER_H
#define NATJOIN_TEXT_WRITER_H

#include <cstddef>
#include <string_view>

#include "base/pod_array.h"
#include "base/status.h"
#include "base/worker_pool.h"
#include "io/byte_sink.h"

namespace natjoin {

// Output gathered into blocks of about 1 MiB, each appended to the sink in
// one call: the output's one buffer. A call per value would cost more than
// the values. Its memory is taken when it is made, and none after: a piece
// of any size goes through it, or past it, without more. Once the sink has
// failed, nothing more is appended to it, and every call says so at once.
class block_writer {
 public:
  // The most that reserve() gives room for.
  static constexpr std::size_t most_reserved = std::size_t(1) << 20;

  explicit block_writer(byte_sink& out);

  // Room for `n` bytes, and text_slack more, at the end of the output, valid
  // until the next call.
  // REQUIRES: n <= most_reserved.
  char* reserve(std::size_t n);

  // Ends the bytes written at reserve()'s address just before `end`; the
  // sink's failure once it has failed.
  status commit(char* end);

  // Appends `text`, of any size; the sink's failure once it has failed.
  status append(std::string_view text);

  // From now on a piece of at least `least_spread` bytes is written by the
  // workers of `pool`, which must outlive the writer, each a stretch of it
  // at its offset, where the sink is written at offsets: one thread would
  // take as long to copy a large table's text into the output as every
  // other pass of a run takes together; and at_offsets() gives the sink to
  // the passes that write from every worker. nullptr: by this thread, and
  // never at offsets.
  void spread_over(worker_pool* pool) { pool_ = pool; }

  // The fewest bytes of a piece that spread_over() spreads.
  static constexpr std::size_t least_spread = std::size_t(8) << 20;

  // Hands the sink everything held, and gives it back as written at
  // offsets (byte_sink::at_offsets), for bytes written past the writer:
  // nullptr where it is not, has failed, or the writer is not spread over
  // workers (spread_over).
  offset_sink* at_offsets();

  // The sink's failure, if it has failed.
  const status& failure() const { return status_; }

  // Appends everything held to the sink; gives back the sink's first
  // failure, if any.
  status flush();

 private:
  static constexpr std::size_t block = most_reserved;

  // Appends the block to the sink; the sink's failure once it has failed.
  status write_block();

  // Writes `text` at offsets of `sink` taken for it, in stretches, on
  // every worker; the failure of the first stretch in order that failed.
  status write_spread(offset_sink& sink, std::string_view text);

  byte_sink& out_;
  pod_array<char> buf_;
  std::size_t used_ = 0;
  status status_;
  worker_pool* pool_ = nullptr;
};

}  // namespace natjoin

#endif  // NATJOIN_TEXT_WRITER_H
