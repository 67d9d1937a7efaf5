// key_hash: a hash of join keys keyed at random for each run. Throws nothing once made; a hasher is safe from any thread.
#ifndef NATJOIN_JOIN_KEY_HASH_H
#define NATJOIN_JOIN_KEY_HASH_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace natjoin {

// A keyed hash of join keys (SipHash-1-3). Its key is drawn at random for
// each run, so no input can be made of keys that collide on purpose; the
// program's output never depends on it.
class key_hasher {
 public:
  // A hasher with a key from std::random_device.
  key_hasher();
  // A hasher with the given key.
  key_hasher(std::uint64_t k0, std::uint64_t k1) : k0_(k0), k1_(k1) {}

  // The hash of one value.
  std::uint64_t operator()(std::string_view value) const;

  // The hash of the values[0 .. n - 1] together.
  std::uint64_t operator()(const std::string_view* values, std::size_t n) const;

 private:
  std::uint64_t k0_, k1_;
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_KEY_HASH_H
