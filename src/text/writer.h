// text/writer: block_writer, the output gathered into large blocks, each appended to a byte_sink at once. Throws only std::bad_alloc; one thread at a time.
#ifndef NATJOIN_TEXT_WRITER_H
#define NATJOIN_TEXT_WRITER_H

#include <cstddef>
#include <string_view>

#include "base/pod_array.h"
#include "base/status.h"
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

  // The sink's failure, if it has failed.
  const status& failure() const { return status_; }

  // Appends everything held to the sink; gives back the sink's first
  // failure, if any.
  status flush();

 private:
  static constexpr std::size_t block = most_reserved;

  // Appends the block to the sink; the sink's failure once it has failed.
  status write_block();

  byte_sink& out_;
  pod_array<char> buf_;
  std::size_t used_ = 0;
  status status_;
};

}  // namespace natjoin

#endif  // NATJOIN_TEXT_WRITER_H
