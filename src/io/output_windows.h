// io/output_windows: a file being written, mapped a window at a time so that many threads can copy their bytes into it at once. Allocates nothing; safe from several threads.
#ifndef NATJOIN_IO_OUTPUT_WINDOWS_H
#define NATJOIN_IO_OUTPUT_WINDOWS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "io/file_system.h"

namespace natjoin {

// The windows of a file through which its bytes are written: stretches of
// `window` bytes each, mapped when a byte of one is first written and
// unmapped once all of its bytes have been. Many threads copying into one
// mapping fill the file's pages on every processor, where the kernel's
// own writes to a file are made one at a time; windows rather than a
// mapping a write keep the mapping calls, each of which stops every
// thread's faults, few, and the memory mapped at once small.
//
// A window is mapped only where its bytes may be written through memory:
// the caller writes only bytes the file has disk space for, so that no
// page of the window fails when written. Where a window cannot be had (the
// system refuses the mapping, or its slot holds a window not yet written
// through), write() says so and the caller writes those bytes otherwise.
class output_windows {
 public:
  // The bytes of a window: a multiple of the large pages that the system
  // maps a file's pages in.
  static constexpr std::size_t window = std::size_t(4) << 20;

  // The windows of `fd`, through `files`, both of which must outlive it.
  output_windows(file_system& files, int fd) : files_(files), fd_(fd) {}
  ~output_windows() { unmap_all(); }
  output_windows(const output_windows&) = delete;
  output_windows& operator=(const output_windows&) = delete;

  // Copies the `n` bytes at `data` to `offset` of the file through its
  // windows; false, nothing copied, where the window they are in cannot be
  // had.
  // REQUIRES: the bytes are within one window, and are written once.
  bool write(std::uint64_t offset, const char* data, std::size_t n);

  // The file's first `end` bytes are written otherwise: the window they
  // end in counts its bytes before `end` as written.
  // REQUIRES: nothing written through the windows yet.
  void written_before(std::uint64_t end);

  // The `n` bytes at `offset` are written otherwise: their windows count
  // them as written, each where its slot is free or its own. Where the
  // slot holds another window, not yet written through, the bytes' window
  // is never unmapped before unmap_all().
  void written_otherwise(std::uint64_t offset, std::size_t n);

  // Unmaps every window still mapped (those of which some bytes were not
  // written through it, as the file's last). REQUIRES: no write() runs.
  void unmap_all();

 private:
  // How many windows may be mapped at once: more than the writes of every
  // processor in flight span.
  static constexpr std::size_t slots = 64;
  static constexpr std::uint64_t none = UINT64_MAX;

  // One window: its number, its address once mapped, and how many of its
  // bytes have been written.
  struct slot {
    std::mutex mutex;
    std::uint64_t number = none;
    char* at = nullptr;
    std::size_t written = 0;
  };

  // Counts `n` bytes of window `number` written. REQUIRES: s.mutex held.
  void count_written(slot& s, std::uint64_t number, std::size_t n);

  // The address of window `number`, mapped now where it is not yet;
  // nullptr where its slot is another's or the mapping fails.
  char* window_at(slot& s, std::uint64_t number);

  file_system& files_;
  const int fd_;
  std::array<slot, slots> slots_;
};

}  // namespace natjoin

#endif  // NATJOIN_IO_OUTPUT_WINDOWS_H
