// sparse: a big fact table of which a tenth meets an equally big dimension
// table (workloads.h).

#include <cstdint>
#include <string>
#include <vector>

#include "shapes.h"

namespace bench_gen {

namespace {

// Each dimension row j (0 .. n - 1) has the key 10 j + 1 + offset[j], one of
// the ten keys 10 j + 1 .. 10 j + 10; the other nine are keys that miss.
// Keys that meet and keys that miss are so spread over one range, and no
// filter on the least and the greatest key tells them apart.
constexpr std::uint64_t keys_per_row = 10;

}  // namespace

// facts(fid int, dkey int, val int), n rows, then dims(dkey int,
// dname char(16), dval int), n rows, one per key, in a shuffled order. A fact
// meets a dimension row with a chance of one in ten, its key then that of a
// dimension row at random; else its key is one of the nine missing keys
// beside a dimension row at random. Dimension keys being unique, the join's
// rows are the facts that meet: about n/10, counted as drawn.
std::uint64_t generate_sparse(std::uint64_t n, rng& r, table_sink& sink) {
  std::vector<std::uint8_t> offset(n);
  for (std::uint8_t& o : offset) o = static_cast<std::uint8_t>(r.below(keys_per_row));
  std::vector<std::string> v(3);

  std::uint64_t result_rows = 0;
  sink.begin_table("facts", attr_list{{"fid", 0}, {"dkey", 0}, {"val", 0}});
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t j = r.below(n);
    std::uint64_t o = offset[j];
    if (r.below(keys_per_row) == 0) {
      ++result_rows;
    } else {
      // One of the nine others: skip the dimension row's own offset.
      const std::uint64_t miss = r.below(keys_per_row - 1);
      o = miss < o ? miss : miss + 1;
    }
    set_number(v[0], i + 1);
    set_number(v[1], keys_per_row * j + 1 + o);
    set_number(v[2], 1 + r.below(100000));
    sink.row(v);
  }
  sink.end_table();

  sink.begin_table("dims", attr_list{{"dkey", 0}, {"dname", 16}, {"dval", 0}});
  for (std::uint32_t row : shuffled_keys(r, static_cast<std::uint32_t>(n))) {
    const std::uint64_t j = row - 1;
    set_number(v[0], keys_per_row * j + 1 + offset[j]);
    set_word(v[1], r, length_in(r, 4, 16));
    set_number(v[2], 1 + r.below(100000));
    sink.row(v);
  }
  sink.end_table();
  return result_rows;
}

}  // namespace bench_gen
