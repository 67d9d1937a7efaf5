/* Preloaded into natjoin by end_to_end.sh: reading regular files gives their
   first READ_ERROR_AFTER bytes (15 if it is not set) and then fails with EIO,
   as a disk that fails in the middle of a file does. Other files read as
   usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static size_t given;

static size_t bytes_before_failing(void) {
  static size_t bytes;
  static int known;
  if (!known) {
    const char* text = getenv("READ_ERROR_AFTER");
    bytes = text != NULL ? (size_t)strtoull(text, NULL, 10) : 15;
    known = 1;
  }
  return bytes;
}

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*next_read)(int, void*, size_t);
  if (!next_read) next_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || count == 0) return next_read(fd, buf, count);
  const size_t limit = bytes_before_failing();
  if (given >= limit) {
    errno = EIO;
    return -1;
  }
  if (count > limit - given) count = limit - given;
  ssize_t n = next_read(fd, buf, count);
  if (n > 0) given += (size_t)n;
  return n;
}
