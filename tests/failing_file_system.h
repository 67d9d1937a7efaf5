// A file system whose calls fail on command, for tests of how a run meets
// a disk that fails, a call a signal interrupts, a short read, or a file
// changed between two reads.
#ifndef NATJOIN_TESTS_FAILING_FILE_SYSTEM_H
#define NATJOIN_TESTS_FAILING_FILE_SYSTEM_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "io/file_system.h"

namespace natjoin {

// The calls of a file_system, as a failing_file_system counts them.
enum class call {
  open, read, pread, write, close, fstat, stat, lstat, poll, realpath, unlink, ftruncate, fcntl,
  readlink, linkat, rename, fchmod, fchown, fadvise
};

// The operating system's calls, but for those told to fail, to be
// interrupted or to come back short. A call is on the file whose path it
// is given (for linkat and rename, the path they make), or, for one on a
// descriptor, the path the descriptor was opened by.
class failing_file_system : public file_system {
 public:
  // Reads from the front give the bytes before this offset, then fail
  // with EIO, as a disk that fails in the middle of a file.
  std::uint64_t fail_reads_from = UINT64_MAX;
  // Every read, from the front or by offset, gives at most this many bytes.
  std::size_t most_per_read = SIZE_MAX;
  // Called before each read by offset, with its number: it may change the
  // file on disk, as another program might between two reads.
  std::function<void(long)> before_pread;

  // The call `which` with number `number` fails with `error`. The calls of
  // each kind are numbered from 0 as they are made, one a signal
  // interrupted too: all of them, or, where `path` is given, those on that
  // file alone. A close that fails has closed the descriptor all the same.
  void fail(call which, long number, int error = EIO, const std::string& path = "") {
    failures_.push_back({which, number, error, path});
  }

  // Each call `which` is interrupted by a signal (fails with EINTR) once,
  // and made only when it is made again.
  void interrupt(call which) { interrupted_.insert(which); }

  // How many calls `which` were made, on `path` alone where it is given.
  long made(call which, const std::string& path = "") const {
    const auto at = made_.find({which, path});
    return at == made_.end() ? 0 : at->second;
  }

 protected:
  int raw_open(const char* path, int flags, mode_t mode) override {
    if (const int error = fault(call::open, path)) return failed(error);
    const int fd = file_system::raw_open(path, flags, mode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }

  ssize_t raw_read(int fd, void* to, std::size_t n) override {
    if (const int error = fault(call::read, path_of(fd))) return failed(error);
    std::uint64_t& at = read_so_far_[fd];
    if (at >= fail_reads_from) return failed(EIO);
    if (n > most_per_read) n = most_per_read;
    if (n > fail_reads_from - at) n = static_cast<std::size_t>(fail_reads_from - at);
    const ssize_t got = file_system::raw_read(fd, to, n);
    if (got > 0) at += static_cast<std::uint64_t>(got);
    return got;
  }

  ssize_t raw_pread(int fd, void* to, std::size_t n, off_t offset) override {
    if (before_pread) before_pread(made(call::pread));
    if (const int error = fault(call::pread, path_of(fd))) return failed(error);
    return file_system::raw_pread(fd, to, n > most_per_read ? most_per_read : n, offset);
  }

  ssize_t raw_write(int fd, const void* from, std::size_t n) override {
    if (const int error = fault(call::write, path_of(fd))) return failed(error);
    return file_system::raw_write(fd, from, n);
  }

  int raw_close(int fd) override {
    const int error = fault(call::close, path_of(fd));
    paths_.erase(fd);
    read_so_far_.erase(fd);
    const int closed = file_system::raw_close(fd);
    return error ? failed(error) : closed;
  }

  int raw_fstat(int fd, struct stat* st) override {
    if (const int error = fault(call::fstat, path_of(fd))) return failed(error);
    return file_system::raw_fstat(fd, st);
  }

  int raw_stat(const char* path, struct stat* st) override {
    if (const int error = fault(call::stat, path)) return failed(error);
    return file_system::raw_stat(path, st);
  }

  int raw_lstat(const char* path, struct stat* st) override {
    if (const int error = fault(call::lstat, path)) return failed(error);
    return file_system::raw_lstat(path, st);
  }

  int raw_poll(pollfd* fds, nfds_t n, int timeout_ms) override {
    const std::string path = n > 0 ? path_of(fds[0].fd) : "";
    if (const int error = fault(call::poll, path)) return failed(error);
    return file_system::raw_poll(fds, n, timeout_ms);
  }

  char* raw_realpath(const char* path) override {
    if (const int error = fault(call::realpath, path)) {
      errno = error;
      return nullptr;
    }
    return file_system::raw_realpath(path);
  }

  int raw_unlink(const char* path) override {
    if (const int error = fault(call::unlink, path)) return failed(error);
    return file_system::raw_unlink(path);
  }

  int raw_ftruncate(int fd, off_t length) override {
    if (const int error = fault(call::ftruncate, path_of(fd))) return failed(error);
    return file_system::raw_ftruncate(fd, length);
  }

  ssize_t raw_readlink(const char* path, char* to, std::size_t n) override {
    if (const int error = fault(call::readlink, path)) return failed(error);
    return file_system::raw_readlink(path, to, n);
  }

  int raw_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) override {
    if (const int error = fault(call::linkat, to)) return failed(error);
    return file_system::raw_linkat(from_dir, from, to_dir, to, flags);
  }

  int raw_rename(const char* from, const char* to, unsigned flags) override {
    if (const int error = fault(call::rename, to)) return failed(error);
    return file_system::raw_rename(from, to, flags);
  }

  int raw_fchmod(int fd, mode_t mode) override {
    if (const int error = fault(call::fchmod, path_of(fd))) return failed(error);
    return file_system::raw_fchmod(fd, mode);
  }

  int raw_fchown(int fd, uid_t owner, gid_t group) override {
    if (const int error = fault(call::fchown, path_of(fd))) return failed(error);
    return file_system::raw_fchown(fd, owner, group);
  }

  int raw_fadvise(int fd, off_t offset, off_t length, int advice) override {
    if (const int error = fault(call::fadvise, path_of(fd))) {
      errno = 0;
      return error;
    }
    return file_system::raw_fadvise(fd, offset, length, advice);
  }

  int raw_fcntl(int fd, int command, int argument) override {
    if (const int error = fault(call::fcntl, path_of(fd))) return failed(error);
    return file_system::raw_fcntl(fd, command, argument);
  }

 private:
  struct failure {
    call which;
    long number;
    int error;
    std::string path;
  };

  // Counts a call `which` on `path` and gives back the errno it is to fail
  // with: EINTR where it is to be interrupted, 0 where it is to be made.
  int fault(call which, const std::string& path) {
    const long overall = made_[{which, ""}]++;
    const long on_path = path.empty() ? -1 : made_[{which, path}]++;
    if (interrupted_.count(which) != 0) {
      bool& last_interrupted = last_interrupted_[which];
      last_interrupted = !last_interrupted;
      if (last_interrupted) return EINTR;
    }
    for (const failure& f : failures_) {
      const bool numbered = f.path.empty() ? f.number == overall
                                           : f.path == path && f.number == on_path;
      if (f.which == which && numbered) return f.error;
    }
    return 0;
  }

  static int failed(int error) {
    errno = error;
    return -1;
  }

  std::string path_of(int fd) const {
    const auto at = paths_.find(fd);
    return at == paths_.end() ? "" : at->second;
  }

  std::vector<failure> failures_;
  std::set<call> interrupted_;
  std::map<call, bool> last_interrupted_;
  std::map<std::pair<call, std::string>, long> made_;
  std::map<int, std::string> paths_;
  std::map<int, std::uint64_t> read_so_far_;
};

}  // namespace natjoin

#endif  // NATJOIN_TESTS_FAILING_FILE_SYSTEM_H
