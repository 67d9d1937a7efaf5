#include "io/file_system.h"

#include <fcntl.h>
#include <unistd.h>

namespace natjoin {

file_system& file_system::system() {
  static file_system calls;
  return calls;
}

int file_system::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t file_system::read(int fd, void* to, std::size_t n) { return ::read(fd, to, n); }

ssize_t file_system::pread(int fd, void* to, std::size_t n, off_t offset) {
  return ::pread(fd, to, n, offset);
}

ssize_t file_system::write(int fd, const void* from, std::size_t n) { return ::write(fd, from, n); }

int file_system::close(int fd) { return ::close(fd); }

int file_system::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

}  // namespace natjoin
