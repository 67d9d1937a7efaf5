#include "io/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <ios>
#include <system_error>

// Reads a file descriptor a block at a time.
class input_file::buffer : public std::streambuf {
 public:
  explicit buffer(std::size_t size) : data_(new char[size]), size_(size) {}

  void attach(int fd) { fd_ = fd; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::size_t n = read_some(data_.get(), size_);
    if (n == 0) return traits_type::eof();
    setg(data_.get(), data_.get(), data_.get() + n);
    return traits_type::to_int_type(*gptr());
  }

  // What is buffered goes first; then a request of a block or more is read
  // straight into the caller's memory: copying it through this buffer would
  // move every byte of a large input twice.
  std::streamsize xsgetn(char* s, std::streamsize count) override {
    const auto n = static_cast<std::size_t>(count);
    std::size_t done = 0;
    while (done < n) {
      if (gptr() == egptr() && n - done >= size_) {
        const std::size_t got = read_some(s + done, n - done);
        if (got == 0) break;
        done += got;
        continue;
      }
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      const std::size_t take = std::min<std::size_t>(egptr() - gptr(), n - done);
      std::memcpy(s + done, gptr(), take);
      gbump(static_cast<int>(take));
      done += take;
    }
    return static_cast<std::streamsize>(done);
  }

 private:
  // Reads at most `size` bytes into `to`; 0 at the end of the file. Throws
  // std::ios_base::failure if the read fails.
  std::size_t read_some(char* to, std::size_t size) {
    ssize_t n;
    do {
      n = ::read(fd_, to, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
      throw std::ios_base::failure("read", std::error_code(errno, std::system_category()));
    return static_cast<std::size_t>(n);
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_;
  int fd_ = -1;
};

namespace {

// Reads the first block into the buffer; false if that read fails.
bool first_read(std::streambuf& buffer) {
  try {
    buffer.sgetc();
    return true;
  } catch (const std::ios_base::failure&) {
    return false;
  }
}

}  // namespace

input_file::input_file(std::size_t buffer_size)
    : buffer_(std::make_unique<buffer>(buffer_size)), stream_(buffer_.get()) {
  assert(buffer_size > 0);
}

input_file::~input_file() {
  if (fd_ >= 0) ::close(fd_);
}

bool input_file::open(const std::string& path) {
  assert(fd_ < 0);
  // O_NONBLOCK: opening a FIFO would otherwise wait for its writer, before
  // it could be told apart from the output.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  mode_ = st.st_mode;
  buffer_->attach(fd_);
  if (S_ISFIFO(mode_)) return true;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  return first_read(*buffer_);
}

bool input_file::same_file(const std::string& path) const {
  assert(fd_ >= 0);
  if (S_ISCHR(mode_)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool input_file::wait_for_writer() {
  assert(fd_ >= 0);
  if (!S_ISFIFO(mode_)) return true;
  // Opened without waiting, the FIFO reports neither data nor a hang-up
  // until a writer has come; reading it before would find its end at once.
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return false;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  return first_read(*buffer_);
}
