// A file system whose calls fail on command, for tests of how a run meets
// a disk that fails, a short read, or a file changed between two reads.
#ifndef NATJOIN_TESTS_FAILING_FILE_SYSTEM_H
#define NATJOIN_TESTS_FAILING_FILE_SYSTEM_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "io/file_system.h"

namespace natjoin {

// The operating system's calls, but for those told to fail or to come back
// short. Counts start at 0; -1 (or the largest value) commands nothing.
class failing_file_system : public file_system {
 public:
  // Reads from the front give the bytes before this offset, then fail
  // with EIO, as a disk that fails in the middle of a file.
  std::uint64_t fail_reads_from = UINT64_MAX;
  // Every read, from the front or by offset, gives at most this many bytes.
  std::size_t most_per_read = SIZE_MAX;
  // The read by offset with this number fails with EIO.
  long fail_pread = -1;
  // Called before each read by offset, with its number: it may change the
  // file on disk, as another program might between two reads.
  std::function<void(long)> before_pread;
  // The write with this number fails with ENOSPC.
  long fail_write = -1;
  // Closing a file that was written to fails with EIO, as on a network
  // file system that could not store its last bytes.
  bool fail_close_written = false;

  long preads = 0, writes = 0;

  ssize_t raw_read(int fd, void* to, std::size_t n) override {
    std::uint64_t& at = read_so_far_[fd];
    if (at >= fail_reads_from) {
      errno = EIO;
      return -1;
    }
    if (n > most_per_read) n = most_per_read;
    if (n > fail_reads_from - at) n = static_cast<std::size_t>(fail_reads_from - at);
    const ssize_t got = file_system::raw_read(fd, to, n);
    if (got > 0) at += static_cast<std::uint64_t>(got);
    return got;
  }

  ssize_t raw_pread(int fd, void* to, std::size_t n, off_t offset) override {
    const long k = preads++;
    if (before_pread) before_pread(k);
    if (k == fail_pread) {
      errno = EIO;
      return -1;
    }
    return file_system::raw_pread(fd, to, n > most_per_read ? most_per_read : n, offset);
  }

  ssize_t raw_write(int fd, const void* from, std::size_t n) override {
    written_[fd] = true;
    if (writes++ == fail_write) {
      errno = ENOSPC;
      return -1;
    }
    return file_system::raw_write(fd, from, n);
  }

  int raw_close(int fd) override {
    const bool written = written_[fd];
    written_.erase(fd);
    read_so_far_.erase(fd);
    const int closed = file_system::raw_close(fd);
    if (written && fail_close_written) {
      errno = EIO;
      return -1;
    }
    return closed;
  }

 private:
  std::map<int, std::uint64_t> read_so_far_;
  std::map<int, bool> written_;
};

}  // namespace natjoin

#endif  // NATJOIN_TESTS_FAILING_FILE_SYSTEM_H
