/* Preloaded into natjoin by end_to_end.sh: reading regular files gives their
   first 15 bytes and then fails with EIO, as a disk that fails in the middle
   of a file does. Other files read as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { bytes_before_failing = 15 };

static size_t given;

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*next_read)(int, void*, size_t);
  if (!next_read) next_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || count == 0) return next_read(fd, buf, count);
  if (given >= bytes_before_failing) {
    errno = EIO;
    return -1;
  }
  if (count > bytes_before_failing - given) count = bytes_before_failing - given;
  ssize_t n = next_read(fd, buf, count);
  if (n > 0) given += (size_t)n;
  return n;
}
