#include "io/reread_guard.h"

#include "base/random_key.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace natjoin {

namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ULL;

std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t word) {
  return rotl(lane + word * prime2, 31) * prime1;
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= prime2;
  h ^= h >> 29;
  h *= prime3;
  return h ^ (h >> 32);
}

}  // namespace

std::uint64_t stretch_hash(const char* data, std::size_t n, std::uint64_t key0,
                           std::uint64_t key1) {
  // Four independent lanes of multiply and rotate, 32 bytes a step: the
  // file's bytes are hashed at several gigabytes a second, a small part of
  // reading them.
  std::uint64_t lane[4] = {key0 + prime1, key1 + prime2, key0 ^ prime3, key1 - prime1};
  const char* p = data;
  const char* end = data + n;
  for (; end - p >= 32; p += 32)
    for (int i = 0; i < 4; ++i) lane[i] = round(lane[i], load(p + 8 * i));
  std::uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
  h ^= static_cast<std::uint64_t>(n) * prime3;
  for (; end - p >= 8; p += 8) h = rotl(h ^ round(key0, load(p)), 27) * prime1 + prime3;
  for (; p < end; ++p) h = rotl(h ^ (static_cast<unsigned char>(*p) * prime2), 11) * prime1;
  return mix(h ^ key1);
}

reread_guard::reread_guard(offset_source& file) : file_(file) { draw_random_key(key0_, key1_); }

status reread_guard::begin() { return file_.stamp(stamp_); }

void reread_guard::record(const char* data, std::size_t n) {
  if (!recording_ || n == 0) return;
  ends_.push_back((ends_.empty() ? 0 : ends_.back()) + n);
  hashes_.push_back(stretch_hash(data, n, key0_, key1_));
  largest_ = std::max(largest_, n);
}

std::size_t reread_guard::stretch_at(std::uint64_t offset) const {
  assert(!ends_.empty() && offset < ends_.back());
  return std::upper_bound(ends_.begin(), ends_.end(), offset) - ends_.begin();
}

status reread_guard::read_again(std::size_t k, char* to) {
  assert(k < stretches());
  const std::size_t n = stretch_size(k);
  std::size_t got = 0;
  status result = file_.read_at(stretch_begin(k), to, n, got);
  if (!result.ok()) return result;
  if (got != n || stretch_hash(to, n, key0_, key1_) != hashes_[k]) return status::read_failed();
  // Looked at after the read: a change made before it, anywhere in the
  // file, is seen now.
  file_stamp now;
  result = file_.stamp(now);
  if (!result.ok()) return result;
  return now == stamp_ ? status() : status::read_failed();
}

status recording_source::read(char* to, std::size_t n, std::size_t& got) {
  const status result = in_.read(to, n, got);
  if (result.ok()) guard_.record(to, got);
  return result;
}

}  // namespace natjoin
