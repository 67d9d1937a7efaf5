/*
 * A window's number modulo 64 picks the one slot it may occupy, so windows 0 and 64 compete.
 * Writes through memory map, copy, then count; bytes written elsewhere are only counted. A full
 * count frees the slot for its next window.
 */
#include "io/output_windows.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace natjoin {

char* output_windows::window_at(slot& s, std::uint64_t number) {
  if (s.number == number && s.at != nullptr) return s.at;
  // The slot's current window still lacks bytes, so it cannot be evicted.
  if (s.number != number && s.number != none) return nullptr;
  char* const at = static_cast<char*>(
      files_.map_for_writing(fd_, static_cast<off_t>(number * window), window));
  if (at == nullptr) return nullptr;
  // A slot claimed earlier by written_otherwise() has no mapping but keeps its count.
  if (s.number != number) s.written = 0;
  s.number = number;
  s.at = at;
  return at;
}

void output_windows::written_before(std::uint64_t end) {
  assert(slots_[end / window % slots].number == none);
  // With `end` at 5 MiB, window 1 is credited 1 MiB; at an exact multiple, nothing is.
  written_otherwise(end / window * window, static_cast<std::size_t>(end % window));
}

bool output_windows::write(std::uint64_t offset, const char* data, std::size_t n) {
  const std::uint64_t number = offset / window;
  const std::size_t within = static_cast<std::size_t>(offset - number * window);
  assert(within + n <= window);
  slot& s = slots_[number % slots];
  char* at;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    at = window_at(s, number);
  }
  if (at == nullptr) return false;
  // The copy, the work itself, is made outside the lock: only the slot's
  // bookkeeping is.
  std::memcpy(at + within, data, n);
  std::lock_guard<std::mutex> lock(s.mutex);
  // Until counted, these bytes keep the total below full, so no other thread unmaps the window
  // during the copy.
  count_written(s, number, n);
  return true;
}

void output_windows::written_otherwise(std::uint64_t offset, std::size_t n) {
  while (n > 0) {
    const std::uint64_t number = offset / window;
    // 6 MiB at offset 3 MiB splits into 1, 4 and 1 MiB.
    const std::size_t in_window = std::min<std::uint64_t>(n, (number + 1) * window - offset);
    slot& s = slots_[number % slots];
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // Claims the slot without mapping it; a later write() maps it on demand.
      if (s.number == none) {
        s.number = number;
        s.written = 0;
      }
      if (s.number == number) count_written(s, number, in_window);
    }
    offset += in_window;
    n -= in_window;
  }
}

void output_windows::count_written(slot& s, std::uint64_t number, std::size_t n) {
  assert(s.number == number);
  static_cast<void>(number);
  s.written += n;
  if (s.written == window) {
    // The bytes are the file's once copied: unmapping only frees the
    // addresses, and a failure to loses nothing.
    if (s.at != nullptr) static_cast<void>(files_.unmap(s.at, window));
    s.number = none;
    s.at = nullptr;
  }
}

void output_windows::unmap_all() {
  for (slot& s : slots_) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.number == none) continue;
    if (s.at != nullptr) static_cast<void>(files_.unmap(s.at, window));
    s.number = none;
    s.at = nullptr;
  }
}

}  // namespace natjoin
