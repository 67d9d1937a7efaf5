#ifndef NATJOIN_COPY_BYTES_H
#define NATJOIN_COPY_BYTES_H

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Copies `n` bytes from `src` to `dst`, like memcpy. Copies of up to 32
// bytes, the rule for the pieces of joined rows, move 16 bytes at a time
// and may read and write up to 15 bytes past the end: a library call for
// each of them cost more than the copying.
// REQUIRES: the 15 bytes after src[n - 1] can be read, and those after
// dst[n - 1] can be written; the two ranges do not overlap.
inline void copy_bytes(char* dst, const char* src, std::size_t n) {
#ifdef __SSE2__
  if (n <= 32) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    if (n > 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)));
    return;
  }
#endif
  std::memcpy(dst, src, n);
}

#endif  // NATJOIN_COPY_BYTES_H
