// distinct_estimate: how many distinct keys a stream of their hashes holds, told within a few hundredths from a few kilobytes. Throws nothing; one thread at a time, estimates made apart merged after.
#ifndef NATJOIN_JOIN_DISTINCT_ESTIMATE_H
#define NATJOIN_JOIN_DISTINCT_ESTIMATE_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace natjoin {

// An estimate of the number of distinct values among those added, from
// their hashes (HyperLogLog). A hash added twice counts once. The error is
// about one part in 60 either way; the hashes must be random in every bit,
// as a keyed hash's are.
class distinct_estimate {
 public:
  // Counts a value whose hash is `hash`.
  void add(std::uint64_t hash) {
    std::uint8_t& r = registers_[hash >> (64 - register_bits)];
    // The rank of the bits below the register's: one more than the zeros
    // above their first one, at most the bits there are plus one.
    const std::uint64_t rest = (hash << register_bits) | (std::uint64_t(1) << (register_bits - 1));
    const auto rank = static_cast<std::uint8_t>(__builtin_clzll(rest) + 1);
    if (rank > r) r = rank;
  }

  // Counts the values counted by `other` as well, as if added here.
  void merge(const distinct_estimate& other);

  // The estimated number of distinct values added.
  std::uint64_t count() const;

 private:
  static constexpr unsigned register_bits = 12;
  static constexpr std::size_t registers = std::size_t(1) << register_bits;
  std::array<std::uint8_t, registers> registers_{};
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_DISTINCT_ESTIMATE_H
