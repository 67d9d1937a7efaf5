#include "io/reread_guard.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace natjoin {

namespace {

constexpr std::uint64_t key0 = 0x0123456789ABCDEFull;
constexpr std::uint64_t key1 = 0xFEDCBA9876543210ull;

// Sizes on either side of those where XXH3 changes its way of hashing (3,
// 8, 16, 128 and 240 bytes), of 32 bytes, and a stretch of several of its
// blocks of stripes.
constexpr std::size_t sizes[] = {0, 1, 3, 4, 7, 8, 9, 16, 17, 31, 32, 33, 128, 129, 240, 241, 4096};

// `n` bytes without a pattern, so that a hash that skipped or reordered some
// would be seen.
std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 0x9E3779B9u;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::uint64_t hash(const std::string& s, const stretch_key& key) {
  return stretch_hash(s.data(), s.size(), key);
}

TEST(StretchHash, SameBytesAndKeyGiveTheSameHash) {
  for (std::size_t n : sizes) {
    const std::string a = bytes(n);
    const std::string b = a;  // the same bytes elsewhere in memory
    EXPECT_EQ(hash(a, stretch_key(key0, key1)), hash(b, stretch_key(key0, key1))) << n;
  }
}

TEST(StretchHash, OneByteChangedChangesTheHash) {
  const stretch_key key(key0, key1);
  for (std::size_t n : sizes) {
    const std::string original = bytes(n);
    const std::uint64_t h = hash(original, key);
    for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      if (n == 0) break;
      for (unsigned flip : {0x01u, 0x80u, 0xFFu}) {
        std::string changed = original;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        EXPECT_NE(hash(changed, key), h) << n << " bytes, byte " << at << " ^ " << flip;
      }
    }
  }
}

TEST(StretchHash, TwoBytesSwappedChangeTheHash) {
  const stretch_key key(key0, key1);
  for (std::size_t n : sizes) {
    if (n < 2) continue;
    const std::string original = bytes(n);
    ASSERT_NE(original[0], original[n - 1]) << n;
    std::string swapped = original;
    std::swap(swapped[0], swapped[n - 1]);
    EXPECT_NE(hash(swapped, key), hash(original, key)) << n;
  }
}

TEST(StretchHash, ALengthChangedChangesTheHash) {
  const stretch_key key(key0, key1);
  // Zeros, so that the bytes alone do not tell the stretches apart.
  for (std::size_t n : sizes)
    EXPECT_NE(hash(std::string(n, '\0'), key), hash(std::string(n + 1, '\0'), key)) << n;
}

// Every bit of the key counts: the key, each of its 128 bits flipped, and
// its halves swapped give as many hashes.
TEST(StretchHash, AnotherKeyGivesAnotherHash) {
  for (std::size_t n : sizes) {
    const std::string s = bytes(n);
    std::set<std::uint64_t> hashes = {hash(s, stretch_key(key0, key1)),
                                      hash(s, stretch_key(key1, key0))};
    for (int bit = 0; bit < 64; ++bit) {
      hashes.insert(hash(s, stretch_key(key0 ^ (1ull << bit), key1)));
      hashes.insert(hash(s, stretch_key(key0, key1 ^ (1ull << bit))));
    }
    EXPECT_EQ(hashes.size(), 130u) << n;
  }
}

// The key is not merely laid over a hash of the bytes alone: how the hashes
// of two stretches differ is itself unknown without the key, so two
// stretches found to collide under one key are no help under another.
TEST(StretchHash, HowTwoHashesDifferDependsOnTheKey) {
  const stretch_key key(key0, key1), other(key0 ^ 1, key1);
  for (std::size_t n : sizes) {
    const std::string a = bytes(n), b(n, 'x');
    if (a == b) continue;
    EXPECT_NE(hash(a, key) ^ hash(b, key), hash(a, other) ^ hash(b, other)) << n;
    EXPECT_NE(hash(a, key) - hash(b, key), hash(a, other) - hash(b, other)) << n;
  }
}

}  // namespace

}  // namespace natjoin
