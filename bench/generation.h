#ifndef NATJOIN_BENCH_GENERATION_H
#define NATJOIN_BENCH_GENERATION_H

// What every workload's generator draws on: the random sequence made from the
// seed, and the values and keys made from it. Internal to the generators.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "workloads.h"

namespace bench_gen {

// splitmix64: small, fast, and the same sequence on every platform (the
// standard library's distributions are not).
class rng {
 public:
  explicit rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform in 0 .. bound - 1, for bound >= 1.
  std::uint64_t below(std::uint64_t bound) {
    return static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(next()) * bound) >> 64);
  }

 private:
  std::uint64_t state_;
};

inline void set_number(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.assign(buf, end);
}

// `length` random letters, the first one upper case.
inline void set_word(std::string& out, rng& r, std::size_t length) {
  out.resize(length);
  for (std::size_t i = 0; i < length; ++i)
    out[i] = static_cast<char>((i == 0 ? 'A' : 'a') + r.below(26));
}

// A random length in lo .. hi.
inline std::size_t length_in(rng& r, std::size_t lo, std::size_t hi) {
  return lo + r.below(hi - lo + 1);
}

using attr_list = std::vector<std::pair<std::string, int>>;

// 1 .. count in an order fixed by `r`.
inline std::vector<std::uint32_t> shuffled_keys(rng& r, std::uint32_t count) {
  std::vector<std::uint32_t> keys(count);
  std::iota(keys.begin(), keys.end(), 1u);
  for (std::size_t i = count; i > 1; --i) std::swap(keys[i - 1], keys[r.below(i)]);
  return keys;
}

}  // namespace bench_gen

#endif  // NATJOIN_BENCH_GENERATION_H
