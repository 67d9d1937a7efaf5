// io/file_system: the calls through which the program opens, reads, reads by offset, writes, closes and looks at files: the operating system's own in the program, ones that fail on command in tests. Throws nothing; one thread at a time.
#ifndef NATJOIN_IO_FILE_SYSTEM_H
#define NATJOIN_IO_FILE_SYSTEM_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace natjoin {

// The one seam between the program's files and the operating system. Each
// call has the arguments, the result and the errno of the system call of
// its name; this class makes those calls. A test derives from it to make a
// call fail, come back short, or change a file between two reads, and
// hands it to the run in place of system(). The signal handler that undoes
// a run's output makes its own async-signal-safe calls, past this seam.
class file_system {
 public:
  virtual ~file_system() = default;

  // The operating system's calls, as the program makes them.
  static file_system& system();

  virtual int open(const char* path, int flags, mode_t mode = 0);
  virtual ssize_t read(int fd, void* to, std::size_t n);
  virtual ssize_t pread(int fd, void* to, std::size_t n, off_t offset);
  virtual ssize_t write(int fd, const void* from, std::size_t n);
  virtual int close(int fd);
  virtual int fstat(int fd, struct stat* st);
};

}  // namespace natjoin

#endif  // NATJOIN_IO_FILE_SYSTEM_H
