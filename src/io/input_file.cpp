#include "io/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace natjoin {

input_file::~input_file() {
  if (fd_ >= 0) files_.close(fd_);
}

status input_file::read_some(char* to, std::size_t n, std::size_t& got) {
  const ssize_t read = files_.read(fd_, to, n);
  got = read < 0 ? 0 : static_cast<std::size_t>(read);
  return read < 0 ? status::read_failed() : status();
}

status input_file::read_ahead() {
  ahead_pos_ = 0;
  return read_some(ahead_, ahead_size, ahead_end_).ok() ? status() : status::bad_input();
}

status input_file::open(const std::string& path) {
  assert(fd_ < 0);
  // O_NONBLOCK: opening a FIFO would otherwise wait for its writer, before
  // it could be told apart from the output.
  const int fd = files_.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return status::bad_input();
  struct stat st;
  if (files_.fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    files_.close(fd);
    return status::bad_input();
  }
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  mode_ = st.st_mode;
  if (S_ISFIFO(mode_)) return status();
  if (files_.set_blocking(fd_) != 0) return status::bad_input();
  return read_ahead();
}

bool input_file::same_file(const std::string& path) const {
  assert(fd_ >= 0);
  if (S_ISCHR(mode_)) return false;
  struct stat st;
  return files_.stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

status input_file::wait_for_writer() {
  assert(fd_ >= 0);
  if (!S_ISFIFO(mode_)) return status();
  // Opened without waiting, the FIFO reports neither data nor a hang-up
  // until a writer has come; reading it before would find its end at once.
  pollfd p{fd_, POLLIN, 0};
  if (files_.poll(&p, 1, -1) < 0 || files_.set_blocking(fd_) != 0) return status::bad_input();
  return read_ahead();
}

status input_file::read(char* to, std::size_t n, std::size_t& got) {
  assert(fd_ >= 0 && n > 0);
  got = 0;
  if (ahead_pos_ < ahead_end_) {
    got = std::min(n, ahead_end_ - ahead_pos_);
    std::memcpy(to, ahead_ + ahead_pos_, got);
    ahead_pos_ += got;
  }
  // The block is filled to its end, or to the end of the file: what the
  // reader is given never depends on how the system splits the reads, and a
  // read that fails part-way gives nothing, the run ending anyway.
  while (got < n) {
    std::size_t read = 0;
    const status result = read_some(to + got, n - got, read);
    if (!result.ok()) {
      got = 0;
      return result;
    }
    if (read == 0) break;
    got += read;
  }
  return status();
}

offset_source* input_file::rereadable() {
  assert(fd_ >= 0);
  return S_ISREG(mode_) ? this : nullptr;
}

status input_file::read_at(std::uint64_t offset, char* to, std::size_t n, std::size_t& got) {
  assert(fd_ >= 0 && S_ISREG(mode_) && n > 0);
  got = 0;
  while (got < n) {
    const ssize_t read = files_.pread(fd_, to + got, n - got, static_cast<off_t>(offset + got));
    if (read < 0) {
      got = 0;
      return status::read_failed();
    }
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return status();
}

status input_file::stamp(file_stamp& now) {
  assert(fd_ >= 0);
  struct stat st;
  if (files_.fstat(fd_, &st) != 0) return status::read_failed();
  now.device = st.st_dev;
  now.inode = st.st_ino;
  now.size = static_cast<std::uint64_t>(st.st_size);
  now.changed_seconds = st.st_mtim.tv_sec;
  now.changed_nanoseconds = st.st_mtim.tv_nsec;
  return status();
}

}  // namespace natjoin
