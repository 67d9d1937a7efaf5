#include "io/file_system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>

namespace natjoin {

namespace {

// Whether a call that gave back `result` failed because a signal
// interrupted it: a pointer call fails with nullptr, the others with -1.
template <typename Result>
bool interrupted(Result result) {
  // The choice is made at compile time because neither test compiles for the other kind of result.
  // In both, errno is read only after a failure: a call that succeeds may leave an old EINTR
  // there, and trusting it would repeat a read that had already taken bytes.
  if constexpr (std::is_pointer_v<Result>)
    return result == nullptr && errno == EINTR;
  else
    return result < 0 && errno == EINTR;
}

// Makes `call` again for as long as a signal interrupts it, and gives back
// what it gave the last time.
template <typename Call>
auto retrying(Call call) {
  auto result = call();
  while (interrupted(result)) result = call();
  return result;
}

}  // namespace

file_system& file_system::system() {
  // Built on the first call and shared by all later ones; callers get a reference and do not own
  // it.
  static file_system calls;
  return calls;
}

int file_system::open(const char* path, int flags, mode_t mode) {
  return retrying([&] { return raw_open(path, flags, mode); });
}

ssize_t file_system::read(int fd, void* to, std::size_t n) {
  return retrying([&] { return raw_read(fd, to, n); });
}

ssize_t file_system::pread(int fd, void* to, std::size_t n, off_t offset) {
  return retrying([&] { return raw_pread(fd, to, n, offset); });
}

// A short count is returned as it is: if 3 of 10 bytes were written, the result is 3 and the
// caller must send the other 7.
ssize_t file_system::write(int fd, const void* from, std::size_t n) {
  return retrying([&] { return raw_write(fd, from, n); });
}

ssize_t file_system::pwrite(int fd, const void* from, std::size_t n, off_t offset) {
  return retrying([&] { return raw_pwrite(fd, from, n, offset); });
}

int file_system::fallocate(int fd, off_t offset, off_t length) {
  return retrying([&] { return raw_fallocate(fd, offset, length); });
}

void* file_system::map_for_writing(int fd, off_t offset, std::size_t length) {
  return retrying([&] { return raw_map_for_writing(fd, offset, length); });
}

int file_system::unmap(void* at, std::size_t length) {
  return retrying([&] { return raw_unmap(at, length); });
}

int file_system::close(int fd) { return raw_close(fd); }

int file_system::fstat(int fd, struct stat* st) {
  return retrying([&] { return raw_fstat(fd, st); });
}

int file_system::stat(const char* path, struct stat* st) {
  return retrying([&] { return raw_stat(path, st); });
}

int file_system::lstat(const char* path, struct stat* st) {
  return retrying([&] { return raw_lstat(path, st); });
}

// An interruption can stretch the wait beyond `timeout_ms`: 1000 ms interrupted after 900 may last
// 1900 in all.
int file_system::poll(pollfd* fds, nfds_t n, int timeout_ms) {
  return retrying([&] { return raw_poll(fds, n, timeout_ms); });
}

int file_system::realpath(const char* path, std::string& resolved) {
  // The path is allocated by the C library, so it is released with std::free, even if copying it
  // into `resolved` throws.
  const std::unique_ptr<char, void (*)(void*)> real(retrying([&] { return raw_realpath(path); }),
                                                    std::free);
  if (real == nullptr) return -1;
  resolved = real.get();
  return 0;
}

int file_system::unlink(const char* path) {
  return retrying([&] { return raw_unlink(path); });
}

int file_system::ftruncate(int fd, off_t length) {
  return retrying([&] { return raw_ftruncate(fd, length); });
}

int file_system::readlink(const char* path, std::string& target) {
  // A link's text is as long as the file system lets it be: a buffer it
  // fills to the brim may have cut it, and is made larger.
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = retrying([&] { return raw_readlink(path, text.data(), text.size()); });
    if (n < 0) return -1;
    // Only a count below the buffer's size proves the text whole. A target of 300 bytes first
    // gives 256 of 256, then 300 of 512, and is cut to 300; one of exactly 256 also takes a second
    // round.
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      target = std::move(text);
      return 0;
    }
    text.resize(text.size() * 2);
  }
}

int file_system::linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return retrying([&] { return raw_linkat(from_dir, from, to_dir, to, flags); });
}

int file_system::rename(const char* from, const char* to, unsigned flags) {
  return retrying([&] { return raw_rename(from, to, flags); });
}

int file_system::fchmod(int fd, mode_t mode) {
  return retrying([&] { return raw_fchmod(fd, mode); });
}

int file_system::fchown(int fd, uid_t owner, gid_t group) {
  return retrying([&] { return raw_fchown(fd, owner, group); });
}

int file_system::drop_cached_pages(int fd) {
  // posix_fadvise gives its error back rather than in errno, and a signal
  // never interrupts it.
  const int error = raw_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  // Brought to the convention of the other methods: an error number returned as the value becomes
  // -1 with errno set.
  if (error == 0) return 0;
  errno = error;
  return -1;
}

int file_system::unwritten_pages(int fd, std::uint64_t& pages) {
  return retrying([&] { return raw_cachestat(fd, pages); });
}

int file_system::set_blocking(int fd) {
  const int flags = retrying([&] { return raw_fcntl(fd, F_GETFL, 0); });
  if (flags < 0) return -1;
  // F_SETFL replaces all the settable status flags at once, so the ones just read are passed back
  // with O_NONBLOCK removed; otherwise a flag such as O_APPEND would be lost.
  return retrying([&] { return raw_fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); });
}

bool file_system::descriptor_open(int fd) {
  // Success gives the descriptor's flags, 0 or more, and then errno is not consulted.
  return retrying([&] { return raw_fcntl(fd, F_GETFD, 0); }) >= 0 || errno != EBADF;
}

int file_system::raw_open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

ssize_t file_system::raw_read(int fd, void* to, std::size_t n) { return ::read(fd, to, n); }

ssize_t file_system::raw_pread(int fd, void* to, std::size_t n, off_t offset) {
  return ::pread(fd, to, n, offset);
}

ssize_t file_system::raw_write(int fd, const void* from, std::size_t n) {
  return ::write(fd, from, n);
}

ssize_t file_system::raw_pwrite(int fd, const void* from, std::size_t n, off_t offset) {
  return ::pwrite(fd, from, n, offset);
}

int file_system::raw_fallocate(int fd, off_t offset, off_t length) {
  return ::fallocate(fd, 0, offset, length);
}

void* file_system::raw_map_for_writing(int fd, off_t offset, std::size_t length) {
  // A fault in a mapping whose address and file offset are both multiples
  // of a large page maps the page whole, once, rather than a small page at
  // a time: room for the mapping is reserved, then taken at such an
  // address.
  const std::size_t room = length + large_page;
  void* const reserved = ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return nullptr;
  char* const begin = static_cast<char*>(reserved);
  char* const aligned = begin + (large_page - reinterpret_cast<std::uintptr_t>(begin) % large_page) % large_page;
  void* const at = ::mmap(aligned, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, offset);
  if (at == MAP_FAILED) {
    const int error = errno;
    ::munmap(reserved, room);
    errno = error;
    return nullptr;
  }
  if (aligned > begin) ::munmap(begin, static_cast<std::size_t>(aligned - begin));
  if (begin + room > aligned + length) ::munmap(aligned + length, static_cast<std::size_t>(begin + room - (aligned + length)));
  // Only advice: where large pages cannot be had, small ones are.
  static_cast<void>(::madvise(at, length, MADV_HUGEPAGE));
  return at;
}

int file_system::raw_unmap(void* at, std::size_t length) { return ::munmap(at, length); }

int file_system::raw_close(int fd) { return ::close(fd); }

int file_system::raw_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

int file_system::raw_stat(const char* path, struct stat* st) { return ::stat(path, st); }

int file_system::raw_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }

int file_system::raw_poll(pollfd* fds, nfds_t n, int timeout_ms) {
  return ::poll(fds, n, timeout_ms);
}

char* file_system::raw_realpath(const char* path) { return ::realpath(path, nullptr); }

int file_system::raw_unlink(const char* path) { return ::unlink(path); }

int file_system::raw_ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

ssize_t file_system::raw_readlink(const char* path, char* to, std::size_t n) {
  return ::readlink(path, to, n);
}

int file_system::raw_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return ::linkat(from_dir, from, to_dir, to, flags);
}

int file_system::raw_rename(const char* from, const char* to, unsigned flags) {
  // Plain rename serves the case without flags, so that it does not depend on the system
  // supporting renameat2. AT_FDCWD resolves relative names against the working directory, as
  // rename does.
  return flags == 0 ? ::rename(from, to) : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

int file_system::raw_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int file_system::raw_fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

int file_system::raw_fadvise(int fd, off_t offset, off_t length, int advice) {
  return ::posix_fadvise(fd, offset, length, advice);
}

namespace {

// cachestat(2), which the C library has no wrapper for, nor older kernel
// headers a number: those from 424 on are the same on every architecture.
#ifdef SYS_cachestat
constexpr long cachestat_call = SYS_cachestat;
#else
constexpr long cachestat_call = 451;
#endif

// The kernel's struct cachestat_range and struct cachestat.
struct page_range {
  std::uint64_t offset, length;
};
struct page_counts {
  std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
};

}  // namespace

int file_system::raw_cachestat(int fd, std::uint64_t& unwritten) {
  const page_range whole{0, 0};  // a length of 0 runs to the file's end
  page_counts counts{};
  if (::syscall(cachestat_call, fd, &whole, &counts, 0) != 0) return -1;
  unwritten = counts.dirty + counts.writeback;
  return 0;
}

int file_system::raw_fcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}

}  // namespace natjoin
