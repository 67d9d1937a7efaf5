// copy_bytes: the copy of short pieces of text on hot paths, and the room kept after every text so it may run past. Throws nothing; safe from any thread.
#ifndef NATJOIN_BASE_COPY_BYTES_H
#define NATJOIN_BASE_COPY_BYTES_H

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace natjoin {

// copy_bytes moves this many bytes at a time, and scans of a text do the same.
inline constexpr std::size_t copy_block = 16;

// The bytes of room kept after every text that is scanned or copied a block
// at a time (a line read, a table's rows, the output's buffer, the prefixes
// of joined rows): a block that starts at the text's last byte stays within it.
inline constexpr std::size_t text_slack = 16;
static_assert(text_slack >= copy_block - 1, "a block read from a text's last byte must fit");

// Copies `n` bytes from `src` to `dst`, like memcpy. Copies of up to 32
// bytes, the rule for the pieces of joined rows, move copy_block bytes at a
// time and may read and write up to copy_block - 1 bytes past the end: a
// library call for each of them cost more than the copying.
// REQUIRES: the text_slack bytes after src[n - 1] can be read, and those
// after dst[n - 1] can be written; the two ranges do not overlap.
inline void copy_bytes(char* dst, const char* src, std::size_t n) {
#ifdef __SSE2__
  static_assert(sizeof(__m128i) == copy_block);
  if (n <= 2 * copy_block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    if (n > copy_block)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + copy_block),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + copy_block)));
    return;
  }
#endif
  std::memcpy(dst, src, n);
}

}  // namespace natjoin

#endif  // NATJOIN_BASE_COPY_BYTES_H
