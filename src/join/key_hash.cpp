#include "join/key_hash.h"

#include <cstring>

#include "base/random_key.h"

namespace natjoin {

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct sip_state {
  std::uint64_t v0, v1, v2, v3;

  sip_state(std::uint64_t k0, std::uint64_t k1)
      : v0(k0 ^ 0x736f6d6570736575ull),
        v1(k1 ^ 0x646f72616e646f6dull),
        v2(k0 ^ 0x6c7967656e657261ull),
        v3(k1 ^ 0x7465646279746573ull) {}

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void word(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  std::uint64_t finish() {
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

std::uint64_t sip13(std::uint64_t k0, std::uint64_t k1, const char* p, std::size_t n) {
  sip_state s(k0, k1);
  const std::size_t tail = n & 7;
  for (const char* end = p + (n - tail); p != end; p += 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    s.word(m);
  }
  // The last 0 to 7 bytes in one word, read in at most three loads; with
  // the length in the top byte, no two tails give the same word.
  std::uint64_t last = std::uint64_t(n & 0xff) << 56;
  const auto byte = [&](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(p[i])); };
  if (tail >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + tail - 4, 4);
    last |= lo | (std::uint64_t(hi) << 24);
  } else if (tail > 0) {
    last |= byte(0) | (byte(tail >> 1) << 8) | (byte(tail - 1) << 16);
  }
  s.word(last);
  return s.finish();
}

}  // namespace

key_hasher::key_hasher() { draw_random_key(k0_, k1_); }

std::uint64_t key_hasher::operator()(std::string_view value) const {
  return sip13(k0_, k1_, value.data(), value.size());
}

std::uint64_t key_hasher::operator()(const std::string_view* values, std::size_t n) const {
  if (n == 1) return (*this)(values[0]);
  // Each value's own hash, then the hash of those hashes: a value's bytes
  // can never be read as part of its neighbour's.
  sip_state s(k0_, k1_);
  for (std::size_t i = 0; i < n; ++i) s.word((*this)(values[i]));
  s.word(std::uint64_t(n) << 56);
  return s.finish();
}

}  // namespace natjoin
