// input_file: the file a run reads, a byte_source over its descriptor. Throws nothing; one thread at a time.
#ifndef NATJOIN_IO_INPUT_FILE_H
#define NATJOIN_IO_INPUT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "io/byte_source.h"
#include "io/file_system.h"

namespace natjoin {

// The file a run reads. Its bytes are read straight into the caller's block:
// the only copy is of the little read ahead when the file is opened, to tell
// a file that cannot be read at all from one that fails later. A read that
// fails (an I/O error in the middle of the file) is read_failed, never the
// end of the input. Every call on the file goes through the file_system it
// is given, which makes again a call a signal interrupts.
class input_file : public byte_source, public offset_source {
 public:
  // A file to be opened through `files`, which must outlive it.
  explicit input_file(file_system& files = file_system::system()) : files_(files) {}
  ~input_file() override;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // Opens `path` and, unless it is a FIFO, reads its first bytes. bad_input
  // if it is missing, is a directory, cannot be opened or looked at, cannot
  // be made to wait for its bytes, or that first read fails. A FIFO is
  // opened without waiting for a writer.
  // REQUIRES: open() not yet called.
  status open(const std::string& path);

  // Whether `path` names this same file (the same device and inode), by any
  // name or link; not where `path` cannot be looked at. A character device is never taken for the same file:
  // reading and writing one (/dev/null, a terminal) together is harmless.
  // REQUIRES: open() has succeeded.
  bool same_file(const std::string& path) const;

  // For a FIFO: waits until a writer has written to it or has come and
  // gone, then reads its first bytes; bad_input if the wait or that read
  // fails. At once
  // for any other file. REQUIRES: open() has succeeded.
  status wait_for_writer();

  // Fills the `n` bytes at `to`, or as many as are left before the end of
  // the file; read_failed, with `got` 0, if a read fails.
  // REQUIRES: open() and wait_for_writer() have succeeded.
  status read(char* to, std::size_t n, std::size_t& got) override;

  // This file, where it is a regular file, which can be read again; nullptr
  // for a FIFO, a pipe or a device. REQUIRES: open() has succeeded.
  offset_source* rereadable() override;

  // Reads by offset (pread), filling `n` bytes or up to the end of the
  // file. REQUIRES: rereadable() is this file.
  status read_at(std::uint64_t offset, char* to, std::size_t n, std::size_t& got) override;

  // The file's device, inode, size and modification time, by fstat;
  // read_failed where fstat fails.
  status stamp(file_stamp& now) override;

 private:
  // Reads at most `n` bytes into `to` and sets `got` to how many: 0 only
  // at the end. read_failed if the read fails.
  status read_some(char* to, std::size_t n, std::size_t& got);

  // Reads the first bytes into ahead_; bad_input if that read fails.
  status read_ahead();

  // What was read when the file was opened, given first.
  static constexpr std::size_t ahead_size = 4096;
  char ahead_[ahead_size];
  std::size_t ahead_pos_ = 0, ahead_end_ = 0;

  file_system& files_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mode_t mode_ = 0;
};

}  // namespace natjoin

#endif  // NATJOIN_IO_INPUT_FILE_H
