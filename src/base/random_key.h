// base/random_key: a 128-bit key drawn at random for each run, for the hashes an input must not be able to predict. Throws nothing; safe from any thread.
#ifndef NATJOIN_BASE_RANDOM_KEY_H
#define NATJOIN_BASE_RANDOM_KEY_H

#include <chrono>
#include <cstdint>
#include <exception>
#include <random>

namespace natjoin {

// Sets k0 and k1 from std::random_device, or, where the system has no
// source of randomness, from the clock and the address of k0: still
// unknown to whoever wrote the input.
inline void draw_random_key(std::uint64_t& k0, std::uint64_t& k1) {
  try {
    std::random_device device;
    k0 = (std::uint64_t(device()) << 32) ^ device();
    k1 = (std::uint64_t(device()) << 32) ^ device();
  } catch (const std::exception&) {
    k0 = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    k1 = reinterpret_cast<std::uintptr_t>(&k0) ^ 0x9E3779B97F4A7C15ull;
  }
}

}  // namespace natjoin

#endif  // NATJOIN_BASE_RANDOM_KEY_H
