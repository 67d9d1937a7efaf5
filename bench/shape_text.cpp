// text: sales joined with a price list on a product code and a region, two
// text attributes (workloads.h).

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shapes.h"

namespace bench_gen {

namespace {

constexpr std::array<std::string_view, 16> regions{
    "North",    "South",     "East",     "West",    "NorthEast", "NorthWest",
    "SouthEast", "SouthWest", "Central", "Highlands", "Lowlands", "Coast",
    "Islands",  "Valley",    "Plains",   "Uplands"};

// Each product code is sold in this many of the regions.
constexpr std::size_t regions_per_code = 4;

struct code_region {
  std::uint32_t code;
  std::uint32_t region;  // an index into `regions`
};

// "P" and the code's number in at least 7 digits: a letter first, so that no
// reader takes it for a number, and leading zeros that matter.
void set_code(std::string& out, std::uint32_t code) {
  char buf[16];
  const int length = std::snprintf(buf, sizeof buf, "P%07u", static_cast<unsigned>(code));
  out.assign(buf, static_cast<std::size_t>(length));
}

// `count` pairs: codes 1, 2, ... each in regions_per_code distinct regions
// drawn at random (the last code in fewer where count runs out).
std::vector<code_region> price_pairs(rng& r, std::uint64_t count) {
  std::vector<code_region> pairs;
  pairs.reserve(count);
  std::array<std::uint32_t, regions.size()> order;
  for (std::uint32_t code = 1; pairs.size() < count; ++code) {
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    for (std::size_t i = 0; i < regions_per_code && pairs.size() < count; ++i) {
      std::swap(order[i], order[i + r.below(order.size() - i)]);
      pairs.push_back({code, order[i]});
    }
  }
  return pairs;
}

}  // namespace

// sales(sale int, code char(10), region char(12), qty int), n rows, and
// prices(code char(10), region char(12), price int), n/10 rows, one for each
// (code, region) pair, in a shuffled order. Each sale is of a pair of the
// price list at random, so it meets exactly one price: n result rows.
std::uint64_t generate_text(std::uint64_t n, rng& r, table_sink& sink) {
  const std::vector<code_region> pairs = price_pairs(r, std::max<std::uint64_t>(1, n / 10));
  std::vector<std::string> v(4);

  sink.begin_table("sales",
                   attr_list{{"sale", 0}, {"code", 10}, {"region", 12}, {"qty", 0}});
  for (std::uint64_t i = 0; i < n; ++i) {
    const code_region& pair = pairs[r.below(pairs.size())];
    set_number(v[0], i + 1);
    set_code(v[1], pair.code);
    v[2] = regions[pair.region];
    set_number(v[3], 1 + r.below(20));
    sink.row(v);
  }
  sink.end_table();

  v.resize(3);
  sink.begin_table("prices", attr_list{{"code", 10}, {"region", 12}, {"price", 0}});
  for (std::uint32_t index : shuffled_keys(r, static_cast<std::uint32_t>(pairs.size()))) {
    const code_region& pair = pairs[index - 1];
    set_code(v[0], pair.code);
    v[1] = regions[pair.region];
    set_number(v[2], 1 + r.below(100000));
    sink.row(v);
  }
  sink.end_table();
  return n;
}

}  // namespace bench_gen
