// input_file: the file a run reads, a byte_source over its descriptor. Throws nothing; one thread at a time.
#ifndef NATJOIN_IO_INPUT_FILE_H
#define NATJOIN_IO_INPUT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "io/byte_source.h"

// The file a run reads. Its bytes are read straight into the caller's block:
// the only copy is of the little read ahead when the file is opened, to tell
// a file that cannot be read at all from one that fails later. A read that
// fails (an I/O error in the middle of the file) is read_failed, never the
// end of the input.
class input_file : public byte_source, public offset_source {
 public:
  input_file() = default;
  ~input_file() override;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // Opens `path` and, unless it is a FIFO, reads its first bytes. False if it
  // is missing, is a directory, cannot be opened, or that first read fails.
  // A FIFO is opened without waiting for a writer.
  // REQUIRES: open() not yet called.
  bool open(const std::string& path);

  // Whether `path` names this same file (the same device and inode), by any
  // name or link. A character device is never taken for the same file:
  // reading and writing one (/dev/null, a terminal) together is harmless.
  // REQUIRES: open() has returned true.
  bool same_file(const std::string& path) const;

  // For a FIFO: waits until a writer has written to it or has come and
  // gone, then reads its first bytes; false if that read fails. True at once
  // for any other file. REQUIRES: open() has returned true.
  bool wait_for_writer();

  // Fills the `n` bytes at `to`, or as many as are left before the end of
  // the file; read_failed, with `got` 0, if a read fails.
  // REQUIRES: open() has returned true, and so has wait_for_writer().
  status read(char* to, std::size_t n, std::size_t& got) override;

  // This file, where it is a regular file, which can be read again; nullptr
  // for a FIFO, a pipe or a device. REQUIRES: open() has returned true.
  offset_source* rereadable() override;

  // Reads by offset (pread), retrying on EINTR, filling `n` bytes or up to
  // the end of the file. REQUIRES: rereadable() is this file.
  status read_at(std::uint64_t offset, char* to, std::size_t n, std::size_t& got) override;

  // The file's device, inode, size and modification time, by fstat.
  status stamp(file_stamp& now) override;

 private:
  // Reads at most `n` bytes into `to`, retrying on EINTR; -1 on failure.
  ssize_t read_some(char* to, std::size_t n);

  // Reads the first bytes into ahead_; false if that read fails.
  bool read_ahead();

  // What was read when the file was opened, given first.
  static constexpr std::size_t ahead_size = 4096;
  char ahead_[ahead_size];
  std::size_t ahead_pos_ = 0, ahead_end_ = 0;

  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mode_t mode_ = 0;
};

#endif  // NATJOIN_IO_INPUT_FILE_H
