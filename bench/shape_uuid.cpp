// uuid: facts joined with a key table on a random text key of 36 characters,
// written as a UUID is (workloads.h).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shapes.h"

namespace bench_gen {

namespace {

// splitmix64's finalizer: a bijection of 64-bit values (each step, an xor
// with a shift or a multiplication by an odd number, can be undone), so
// distinct inputs give distinct outputs that look random.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The key of index i (0 .. keys - 1): 32 hex digits in groups of 8-4-4-4-12,
// made of mix(i ^ salt_hi) and mix(i ^ salt_lo). The first half alone is
// distinct for distinct indices, so no two keys are the same, and none needs
// to be kept: each is made again from its index.
class uuid_keys {
 public:
  explicit uuid_keys(rng& r) : salt_hi_(r.next()), salt_lo_(r.next()) {}

  void set(std::string& out, std::uint64_t i) const {
    static constexpr char hex[] = "0123456789abcdef";
    const std::uint64_t halves[2] = {mix(i ^ salt_hi_), mix(i ^ salt_lo_)};
    out.resize(36);
    std::size_t at = 0;
    for (int d = 0; d < 32; ++d) {
      if (d == 8 || d == 12 || d == 16 || d == 20) out[at++] = '-';
      const std::uint64_t half = halves[d / 16];
      out[at++] = hex[(half >> (60 - 4 * (d % 16))) & 0xf];
    }
  }

 private:
  std::uint64_t salt_hi_;
  std::uint64_t salt_lo_;
};

}  // namespace

// facts(fid int, ukey char(36), qty int), n rows, then keys(ukey char(36),
// label char(12)), n/4 rows, one per key, in a shuffled order. Fact i has the
// key of index (place - 1) % (n/4), `place` being where a shuffle of 1 .. n
// put it: each key in n/4-th of the facts (4 at n a multiple of 4), at random
// places. Every fact meets its one key row: n result rows.
std::uint64_t generate_uuid(std::uint64_t n, rng& r, table_sink& sink) {
  const std::uint64_t key_rows = std::max<std::uint64_t>(1, n / 4);
  const uuid_keys keys(r);
  std::vector<std::string> v(3);

  sink.begin_table("facts", attr_list{{"fid", 0}, {"ukey", 36}, {"qty", 0}});
  std::uint64_t fid = 0;
  for (std::uint32_t place : shuffled_keys(r, static_cast<std::uint32_t>(n))) {
    set_number(v[0], ++fid);
    keys.set(v[1], (place - 1) % key_rows);
    set_number(v[2], 1 + r.below(100));
    sink.row(v);
  }
  sink.end_table();

  v.resize(2);
  sink.begin_table("keys", attr_list{{"ukey", 36}, {"label", 12}});
  for (std::uint32_t index : shuffled_keys(r, static_cast<std::uint32_t>(key_rows))) {
    keys.set(v[0], index - 1);
    set_word(v[1], r, length_in(r, 4, 12));
    sink.row(v);
  }
  sink.end_table();
  return n;
}

}  // namespace bench_gen
