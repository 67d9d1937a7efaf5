#ifndef NATJOIN_INPUT_FILE_H
#define NATJOIN_INPUT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

// The file a run reads, as a std::istream over a large buffer. A read that
// fails (an I/O error in the middle of the file) makes the stream's buffer
// throw std::ios_base::failure, which the stream turns into badbit, or lets
// out if badbit is in its exception mask: it is never taken for the end of
// the input.
class input_file {
 public:
  explicit input_file(std::size_t buffer_size = std::size_t(1) << 20);
  ~input_file();
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // Opens `path` and, unless it is a FIFO, reads its first block. False if
  // it is missing, is a directory, cannot be opened, or that first read
  // fails. A FIFO is opened without waiting for a writer.
  // REQUIRES: open() not yet called.
  bool open(const std::string& path);

  // Whether `path` names this same file (the same device and inode), by any
  // name or link. A character device is never taken for the same file:
  // reading and writing one (/dev/null, a terminal) together is harmless.
  // REQUIRES: open() has returned true.
  bool same_file(const std::string& path) const;

  // For a FIFO: waits until a writer has written to it or has come and
  // gone, then reads its first block; false if that read fails. True at once
  // for any other file. REQUIRES: open() has returned true.
  bool wait_for_writer();

  // The file's bytes. REQUIRES: open() has returned true.
  std::istream& stream() { return stream_; }

 private:
  class buffer;

  std::unique_ptr<buffer> buffer_;
  std::istream stream_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mode_t mode_ = 0;
};

#endif  // NATJOIN_INPUT_FILE_H
