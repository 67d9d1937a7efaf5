// A file system whose calls fail on command, for tests of how a run meets
// a disk that fails, a call a signal interrupts, a short read, a file
// changed between two reads, a name already taken, a file system that
// cannot swap two names, or a /proc that cannot be used.
#ifndef NATJOIN_TESTS_FAILING_FILE_SYSTEM_H
#define NATJOIN_TESTS_FAILING_FILE_SYSTEM_H

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/file_system.h"

namespace natjoin {

// The calls of a file_system, as a failing_file_system counts them.
enum class call {
  open, read, pread, write, close, fstat, stat, lstat, poll, realpath, unlink, ftruncate, fcntl,
  readlink, linkat, rename, fchmod, fchown, fadvise, cachestat, pwrite, fallocate, map, unmap
};

// The operating system's calls, but for those told to fail, to be
// interrupted or to come back short. A call is on the file whose path it
// is given (for linkat and rename, the path they make), or, for one on a
// descriptor, the path the descriptor was opened by; unmap is on no file.
// Its calls may be made from several threads at once; what it is told is
// told before.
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
  // Where nonzero, every rename that swaps two names (RENAME_EXCHANGE)
  // fails with this error, as on a file system that cannot swap them
  // (EINVAL) or a kernel without renameat2 (ENOSYS); a plain rename is made.
  int exchange_error = 0;
  // Where set, cachestat finds this many of a file's cached pages not yet
  // written, whatever the system has.
  std::optional<std::uint64_t> unwritten_pages;

  // What /proc is: as the system has it; missing, so that every call on a
  // path under /proc/ fails with ENOENT; or another system's (a container's
  // /proc of the host), where a stat of /proc/self/fd/N finds another file
  // than descriptor N's.
  enum class proc_mount { usable, missing, foreign };
  proc_mount proc = proc_mount::usable;

  // The call `which` with number `number` fails with `error`. The calls of
  // each kind are numbered from 0 as they are made, one a signal
  // interrupted too: all of them, or, where `path` is given, those on that
  // file alone. A close that fails has closed the descriptor all the same.
  void fail(call which, long number, int error = EIO, const std::string& path = "") {
    failures_.push_back({which, number, error, path});
  }

  // The path that call `which` with number `number` is on (numbered as
  // fail() numbers them) is taken: that call and every later call `which`
  // on the same path fail with `error`, as a name another file has fails
  // each O_EXCL open or link to it with EEXIST.
  void fail_path_of(call which, long number, int error) {
    taken_.push_back({which, number, error, ""});
  }

  // Each call `which` is interrupted by a signal (fails with EINTR) `times`
  // times in a row, and made only when it is made once more.
  void interrupt(call which, int times = 1) { interruptions_[which] = {times, 0}; }

  // How many calls `which` were made, on `path` alone where it is given.
  long made(call which, const std::string& path = "") const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto at = made_.find({which, path});
    return at == made_.end() ? 0 : at->second;
  }

 protected:
  int raw_open(const char* path, int flags, mode_t mode) override {
    if (const int error = fault(call::open, path)) return failed(error);
    if (under_missing_proc(path)) return failed(ENOENT);
    const int fd = file_system::raw_open(path, flags, mode);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }

  ssize_t raw_read(int fd, void* to, std::size_t n) override {
    if (const int error = fault(call::read, path_of(fd))) return failed(error);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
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

  ssize_t raw_pwrite(int fd, const void* from, std::size_t n, off_t offset) override {
    if (const int error = fault(call::pwrite, path_of(fd))) return failed(error);
    return file_system::raw_pwrite(fd, from, n, offset);
  }

  int raw_fallocate(int fd, off_t offset, off_t length) override {
    if (const int error = fault(call::fallocate, path_of(fd))) return failed(error);
    return file_system::raw_fallocate(fd, offset, length);
  }

  void* raw_map_for_writing(int fd, off_t offset, std::size_t length) override {
    if (const int error = fault(call::map, path_of(fd))) {
      errno = error;
      return nullptr;
    }
    return file_system::raw_map_for_writing(fd, offset, length);
  }

  int raw_unmap(void* at, std::size_t length) override {
    if (const int error = fault(call::unmap, "")) return failed(error);
    return file_system::raw_unmap(at, length);
  }

  int raw_close(int fd) override {
    const int error = fault(call::close, path_of(fd));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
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
    if (under_missing_proc(path)) return failed(ENOENT);
    if (proc == proc_mount::foreign && under_proc(path)) return file_system::raw_stat("/", st);
    return file_system::raw_stat(path, st);
  }

  int raw_lstat(const char* path, struct stat* st) override {
    if (const int error = fault(call::lstat, path)) return failed(error);
    if (under_missing_proc(path)) return failed(ENOENT);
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
    if (under_missing_proc(path)) {
      errno = ENOENT;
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
    if (under_missing_proc(path)) return failed(ENOENT);
    return file_system::raw_readlink(path, to, n);
  }

  int raw_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) override {
    if (const int error = fault(call::linkat, to)) return failed(error);
    if (under_missing_proc(from) || under_missing_proc(to)) return failed(ENOENT);
    return file_system::raw_linkat(from_dir, from, to_dir, to, flags);
  }

  int raw_rename(const char* from, const char* to, unsigned flags) override {
    if (const int error = fault(call::rename, to)) return failed(error);
    if (exchange_error != 0 && (flags & RENAME_EXCHANGE) != 0) return failed(exchange_error);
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

  int raw_cachestat(int fd, std::uint64_t& unwritten) override {
    if (const int error = fault(call::cachestat, path_of(fd))) return failed(error);
    if (unwritten_pages) {
      unwritten = *unwritten_pages;
      return 0;
    }
    return file_system::raw_cachestat(fd, unwritten);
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

  // How many times in a row each call of a kind is interrupted, and how
  // many times the call at hand has been.
  struct interruption {
    int times;
    int so_far;
  };

  // Counts a call `which` on `path` and gives back the errno it is to fail
  // with: EINTR where it is to be interrupted, 0 where it is to be made.
  int fault(call which, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The files that tell the run its memory limit are the system's, not
    // the run's: their calls are not numbered among the run's, and fail
    // only where their path is named.
    if (tells_memory_limit(path)) {
      const long on_path = made_[{which, path}]++;
      for (const failure& f : failures_)
        if (f.which == which && f.path == path && f.number == on_path) return f.error;
      return 0;
    }
    const long overall = made_[{which, ""}]++;
    const long on_path = path.empty() ? -1 : made_[{which, path}]++;
    if (const auto at = interruptions_.find(which); at != interruptions_.end()) {
      interruption& i = at->second;
      if (i.so_far < i.times) {
        ++i.so_far;
        return EINTR;
      }
      i.so_far = 0;
    }
    for (failure& t : taken_) {
      if (t.which != which) continue;
      if (t.path.empty() && t.number == overall && !path.empty()) t.path = path;
      if (!t.path.empty() && t.path == path) return t.error;
    }
    for (const failure& f : failures_) {
      const bool numbered = f.path.empty() ? f.number == overall
                                           : f.path == path && f.number == on_path;
      if (f.which == which && numbered) return f.error;
    }
    return 0;
  }

  static bool tells_memory_limit(const std::string& path) {
    return path == "/proc/self/cgroup" || std::string_view(path).starts_with("/sys/fs/cgroup/");
  }

  static bool under_proc(const char* path) { return std::string_view(path).starts_with("/proc/"); }
  bool under_missing_proc(const char* path) const {
    return proc == proc_mount::missing && under_proc(path);
  }

  static int failed(int error) {
    errno = error;
    return -1;
  }

  std::string path_of(int fd) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto at = paths_.find(fd);
    return at == paths_.end() ? "" : at->second;
  }

  mutable std::recursive_mutex mutex_;
  std::vector<failure> failures_;
  std::vector<failure> taken_;  // each with its path once a call has been made on it
  std::map<call, interruption> interruptions_;
  std::map<std::pair<call, std::string>, long> made_;
  std::map<int, std::string> paths_;
  std::map<int, std::uint64_t> read_so_far_;
};

}  // namespace natjoin

#endif  // NATJOIN_TESTS_FAILING_FILE_SYSTEM_H
