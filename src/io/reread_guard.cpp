#include "io/reread_guard.h"

#include "base/random_key.h"

#include <algorithm>
#include <cassert>

// XXH3_generateSecret is in xxHash's experimental API, which needs this
// macro; its present signature, with the secret's size, dates from 0.8.1
// (CMakeLists.txt asks for that version, and the Debian package depends on
// it).
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

static_assert(XXH_VERSION_NUMBER >= 801, "XXH3_generateSecret takes a size since xxHash 0.8.1");
static_assert(natjoin::stretch_key::secret_size == XXH3_SECRET_DEFAULT_SIZE);

namespace natjoin {

namespace {

stretch_key random_stretch_key() {
  std::uint64_t key0, key1;
  draw_random_key(key0, key1);
  return stretch_key(key0, key1);
}

}  // namespace

// A secret made from the whole 128-bit key rather than XXH3_64bits_withSeed,
// which would take only 64 bits of it: XXH3_generateSecret spreads every
// bit of the key over the whole secret, so that even a short stretch,
// which XXH3 hashes with a few bytes of the secret only, depends on all of
// the key.
stretch_key::stretch_key(std::uint64_t key0, std::uint64_t key1) {
  const std::uint64_t key[2] = {key0, key1};
  [[maybe_unused]] const XXH_errorcode made =
      XXH3_generateSecret(secret_, sizeof secret_, key, sizeof key);
  assert(made == XXH_OK);  // it fails only on a null or too small secret
}

std::uint64_t stretch_hash(const char* data, std::size_t n, const stretch_key& key) {
  assert(data != nullptr || n == 0);
  return XXH3_64bits_withSecret(data, n, key.secret(), stretch_key::secret_size);
}

reread_guard::reread_guard(offset_source& file) : file_(file), key_(random_stretch_key()) {}

status reread_guard::begin() { return file_.stamp(stamp_); }

void reread_guard::record(const char* data, std::size_t n) {
  if (!recording_ || n == 0) return;
  ends_.push_back((ends_.empty() ? 0 : ends_.back()) + n);
  hashes_.push_back(stretch_hash(data, n, key_));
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
  if (got != n || stretch_hash(to, n, key_) != hashes_[k]) return status::read_failed();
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
