/* Preloaded into natjoin by end_to_end.sh: closing a descriptor of the file
   that CLOSE_ERROR_PATH names closes it and then reports EIO, as a network
   file system does when the last of a file's data cannot be stored. Other
   descriptors close as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int close(int fd) {
  static int (*next_close)(int);
  if (!next_close) next_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
  const char* path = getenv("CLOSE_ERROR_PATH");
  struct stat named, open_file;
  const int failing = path != NULL && stat(path, &named) == 0 && fstat(fd, &open_file) == 0 &&
                      named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
  const int result = next_close(fd);
  if (result != 0 || !failing) return result;
  errno = EIO;
  return -1;
}
