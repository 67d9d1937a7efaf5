// io/file_system: every call through which the program opens, reads, writes, maps, closes, looks at, truncates, links, renames and removes files, and asks of their cached pages, each retried where a signal interrupts it: the operating system's own in the program, ones that fail on command in tests. Throws only std::bad_alloc (realpath); one thread at a time, but for the calls that write a file at offsets (pwrite, map_for_writing, unmap), which several threads make at once.
#ifndef NATJOIN_IO_FILE_SYSTEM_H
#define NATJOIN_IO_FILE_SYSTEM_H

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace natjoin {

// The one seam between the program and the files it uses: the input, the
// output, /dev/null for a closed standard descriptor, the terminal the
// progress line is drawn on. The program opens, reads, writes, closes,
// looks at, truncates, links, renames, removes files and sets their mode
// and owner through it alone, but in the
// signal handler that undoes a run's output, which must stay
// async-signal-safe and makes its own calls (see output_file). (Whether
// standard error is a terminal is asked of the system directly: it only
// decides whether the progress line is drawn.)
//
// Each public call has the arguments, the result and the errno of the
// system call of its name, but that a call the system interrupts (EINTR)
// is made again: this is the one place where that is done, so no caller
// ever sees EINTR. close alone is never made again: once close has been
// called the descriptor is gone, whatever it reports, and may already be
// another file's.
//
// The calls themselves are the protected raw_ ones, each made once as the
// system makes it. A test derives from this class and overrides them, to
// make a call fail, be interrupted, come back short, or change a file
// between two reads, and hands it to the run in place of system().
class file_system {
 public:
  virtual ~file_system() = default;

  // The operating system's calls, as the program makes them.
  static file_system& system();

  int open(const char* path, int flags, mode_t mode = 0);
  ssize_t read(int fd, void* to, std::size_t n);
  ssize_t pread(int fd, void* to, std::size_t n, off_t offset);
  ssize_t write(int fd, const void* from, std::size_t n);
  ssize_t pwrite(int fd, const void* from, std::size_t n, off_t offset);
  // Gives `fd` the disk space of the `length` bytes at `offset`, the file
  // growing to their end (fallocate with no flags): 0, or -1 with errno
  // (EOPNOTSUPP where its file system cannot).
  int fallocate(int fd, off_t offset, off_t length);
  // The size of the large pages map_for_writing maps a file's pages in.
  static constexpr std::size_t large_page = std::size_t(2) << 20;
  // Maps the `length` bytes of `fd` at `offset`, both multiples of
  // large_page, shared and writable, at an address that is a multiple of
  // it too, and asks for its pages to be large (mmap, then madvise
  // MADV_HUGEPAGE): the address, or nullptr with errno, nothing then
  // mapped.
  void* map_for_writing(int fd, off_t offset, std::size_t length);
  // Unmaps what map_for_writing gave: 0, or -1 with errno.
  int unmap(void* at, std::size_t length);
  int close(int fd);
  int fstat(int fd, struct stat* st);
  int stat(const char* path, struct stat* st);
  int lstat(const char* path, struct stat* st);
  // Waits with no end but a ready descriptor when `timeout_ms` is -1; an
  // interrupted wait starts again with the whole timeout.
  int poll(pollfd* fds, nfds_t n, int timeout_ms);
  // Sets `resolved` to the absolute path of `path`, with no symbolic link,
  // "." or ".." in it; -1, `resolved` unchanged, where it cannot be had.
  int realpath(const char* path, std::string& resolved);
  int unlink(const char* path);
  int ftruncate(int fd, off_t length);
  // Sets `target` to what the symbolic link `path` holds; -1, `target`
  // unchanged, where it cannot be read.
  int readlink(const char* path, std::string& target);
  int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
  // renameat2 in the working directory: `flags` 0 is rename, and
  // RENAME_EXCHANGE swaps the two names' files.
  int rename(const char* from, const char* to, unsigned flags = 0);
  int fchmod(int fd, mode_t mode);
  int fchown(int fd, uid_t owner, gid_t group);
  // Tells the system that the cached pages of `fd` will not be needed
  // (posix_fadvise POSIX_FADV_DONTNEED over the whole file): 0, or -1 with
  // errno.
  int drop_cached_pages(int fd);
  // Sets `pages` to how many of the pages the system caches of `fd` are
  // not yet on its device (dirty, or being written), as cachestat(2)
  // counts them over the whole file: 0, or -1 with errno (ENOSYS where the
  // system has no such call).
  int unwritten_pages(int fd, std::uint64_t& pages);

  // Clears O_NONBLOCK on `fd` (fcntl F_GETFL, then F_SETFL): 0, or -1 with
  // errno where either fails.
  int set_blocking(int fd);
  // Whether `fd` is an open descriptor: false only where fcntl F_GETFD
  // fails with EBADF.
  bool descriptor_open(int fd);

 protected:
  // The system calls, each made once; what a test overrides. raw_fcntl
  // takes an int argument or none (F_GETFD, F_GETFL, F_SETFL).
  virtual int raw_open(const char* path, int flags, mode_t mode);
  virtual ssize_t raw_read(int fd, void* to, std::size_t n);
  virtual ssize_t raw_pread(int fd, void* to, std::size_t n, off_t offset);
  virtual ssize_t raw_write(int fd, const void* from, std::size_t n);
  virtual ssize_t raw_pwrite(int fd, const void* from, std::size_t n, off_t offset);
  virtual int raw_fallocate(int fd, off_t offset, off_t length);
  // As map_for_writing, made once.
  virtual void* raw_map_for_writing(int fd, off_t offset, std::size_t length);
  virtual int raw_unmap(void* at, std::size_t length);
  virtual int raw_close(int fd);
  virtual int raw_fstat(int fd, struct stat* st);
  virtual int raw_stat(const char* path, struct stat* st);
  virtual int raw_lstat(const char* path, struct stat* st);
  virtual int raw_poll(pollfd* fds, nfds_t n, int timeout_ms);
  // As realpath(3) with no buffer: a path to be freed with std::free, or
  // nullptr.
  virtual char* raw_realpath(const char* path);
  virtual int raw_unlink(const char* path);
  virtual int raw_ftruncate(int fd, off_t length);
  // As readlink(2): the length of what was put at `to`, not ended by a
  // NUL, or -1.
  virtual ssize_t raw_readlink(const char* path, char* to, std::size_t n);
  virtual int raw_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
  virtual int raw_rename(const char* from, const char* to, unsigned flags);
  virtual int raw_fchmod(int fd, mode_t mode);
  virtual int raw_fchown(int fd, uid_t owner, gid_t group);
  // As posix_fadvise: 0, or the error number itself.
  virtual int raw_fadvise(int fd, off_t offset, off_t length, int advice);
  // As cachestat(2) over the whole file, `unwritten` set to its dirty and
  // writeback pages: 0, or -1 with errno.
  virtual int raw_cachestat(int fd, std::uint64_t& unwritten);
  virtual int raw_fcntl(int fd, int command, int argument);
};

}  // namespace natjoin

#endif  // NATJOIN_IO_FILE_SYSTEM_H
