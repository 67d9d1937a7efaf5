// The windows a file is written through: many threads copying pieces into
// a real file give exactly its bytes; a window is unmapped once all its
// bytes are written, and one that cannot be mapped copies nothing.
#include "io/output_windows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "failing_file_system.h"
#include "test_files.h"

namespace natjoin {

namespace {

constexpr std::size_t window = output_windows::window;

// A new file of `size` bytes of disk space in a scratch directory, opened
// through `files`; closed at the end.
class spaced_file {
 public:
  spaced_file(failing_file_system& files, std::size_t size) : files_(files) {
    path_ = dir_ / "out";
    fd_ = files_.open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ >= 0 && files_.fallocate(fd_, 0, static_cast<off_t>(size)) != 0) {
      files_.close(fd_);
      fd_ = -1;
    }
  }
  ~spaced_file() {
    if (fd_ >= 0) files_.close(fd_);
  }
  spaced_file(const spaced_file&) = delete;
  spaced_file& operator=(const spaced_file&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::string bytes() const { return read_file(path_); }

 private:
  failing_file_system& files_;
  scratch_dir dir_{"natjoin_output_windows"};
  std::string path_;
  int fd_ = -1;
};

// `size` bytes that show where each is.
std::string numbered_bytes(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 251 % 26);
  return text;
}

// A stretch of the file: its offset and size.
struct piece {
  std::uint64_t offset;
  std::size_t size;
};

// The bytes from `from` to `to` cut into pieces of about `step`, each cut
// again where it crosses a window's edge, in shuffled order.
std::vector<piece> shuffled_pieces(std::uint64_t from, std::uint64_t to, std::size_t step) {
  std::vector<piece> pieces;
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t window_end = (at / window + 1) * window;
    const std::uint64_t end = std::min({at + step, window_end, to});
    pieces.push_back({at, static_cast<std::size_t>(end - at)});
    at = end;
  }
  std::mt19937 rng(77);
  std::shuffle(pieces.begin(), pieces.end(), rng);
  return pieces;
}

// Writes `pieces` of `text` through `windows` on `threads` threads; how
// many writes gave false.
int write_on_threads(output_windows& windows, const std::string& text,
                     const std::vector<piece>& pieces, int threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();) {
        const piece& p = pieces[i];
        if (!windows.write(p.offset, text.data() + p.offset, p.size)) ++refused;
      }
    });
  for (std::thread& w : workers) w.join();
  return refused.load();
}

TEST(OutputWindows, PiecesWrittenOnManyThreadsAreTheFilesBytes) {
  // Three windows and part of a fourth, in pieces that do not divide a
  // window: each window is mapped once, and unmapped once its last byte is
  // written; the last, not full, when all are.
  const std::size_t size = 3 * window + window / 2 + 321;
  const std::string text = numbered_bytes(size);
  failing_file_system files;
  spaced_file file(files, size);
  ASSERT_TRUE(file.ok());
  {
    output_windows windows(files, file.fd());
    EXPECT_EQ(write_on_threads(windows, text, shuffled_pieces(0, size, (1 << 20) + 4097), 6), 0);
    EXPECT_EQ(files.made(call::map), 4);
    EXPECT_EQ(files.made(call::unmap), 3);
    windows.unmap_all();
    EXPECT_EQ(files.made(call::unmap), 4);
  }
  EXPECT_EQ(files.made(call::unmap), 4);
  EXPECT_TRUE(file.bytes() == text);
}

TEST(OutputWindows, AWindowThatCannotBeMappedCopiesNothing) {
  failing_file_system files;
  files.fail(call::map, 0, ENOMEM);
  spaced_file file(files, window);
  ASSERT_TRUE(file.ok());
  output_windows windows(files, file.fd());
  EXPECT_FALSE(windows.write(100, "refused", 7));
  EXPECT_EQ(file.bytes(), std::string(window, '\0'));
  // The next write maps the window.
  EXPECT_TRUE(windows.write(200, "taken", 5));
  windows.unmap_all();
  std::string want(window, '\0');
  want.replace(200, 5, "taken");
  EXPECT_TRUE(file.bytes() == want);
}

TEST(OutputWindows, BytesWrittenBeforeCountTowardTheirWindow) {
  // The file's first bytes, into its second window, went by the kernel's
  // writes: writing the rest of that window through it completes it.
  const std::uint64_t before = window + 12345;
  const std::string text = numbered_bytes(2 * window);
  failing_file_system files;
  spaced_file file(files, text.size());
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(files.pwrite(file.fd(), text.data(), before, 0), static_cast<ssize_t>(before));
  output_windows windows(files, file.fd());
  windows.written_before(before);
  EXPECT_EQ(write_on_threads(windows, text, shuffled_pieces(before, text.size(), 1 << 20), 4), 0);
  EXPECT_EQ(files.made(call::map), 1);
  EXPECT_EQ(files.made(call::unmap), 1);
  EXPECT_TRUE(file.bytes() == text);
}

TEST(OutputWindows, BytesWrittenOtherwiseCountTowardTheirWindows) {
  // Every other piece of two windows goes by pwrite, counted, the rest
  // through the windows: each window is unmapped once its bytes are all
  // written, whichever way came last.
  const std::string text = numbered_bytes(2 * window);
  failing_file_system files;
  spaced_file file(files, text.size());
  ASSERT_TRUE(file.ok());
  output_windows windows(files, file.fd());
  std::vector<piece> pieces = shuffled_pieces(0, text.size(), 3 << 20 | 17);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const piece& p = pieces[i];
    if (i % 2 == 0) {
      ASSERT_TRUE(windows.write(p.offset, text.data() + p.offset, p.size));
      continue;
    }
    ASSERT_EQ(files.pwrite(file.fd(), text.data() + p.offset, p.size, static_cast<off_t>(p.offset)),
              static_cast<ssize_t>(p.size));
    windows.written_otherwise(p.offset, p.size);
  }
  EXPECT_EQ(files.made(call::map), 2);
  EXPECT_EQ(files.made(call::unmap), 2);
  EXPECT_TRUE(file.bytes() == text);
}

}  // namespace

}  // namespace natjoin
