/*
 * Maps workload names to enum values and back, and sends a chosen workload's tables to a sink
 * while working out how many rows their natural join has. generate() seeds one rng and passes it
 * to a single generator, so the order of the draws is part of the data: adding, dropping or moving
 * one changes what follows for the same seed. The generators here refill one row buffer, which
 * must have as many strings as the open table has attributes.
 */
#include "workloads.h"

#include <algorithm>

#include "generation.h"
#include "shapes.h"

namespace {

using namespace bench_gen;

// The result is n without counting: cust and item are drawn from ranges whose keys each occur once
// in the later tables, and no other attribute name is shared. With n = 1000 there are 100
// customers and 10 items; with n = 5, one of each.
std::uint64_t generate_star(std::uint64_t n, rng& r, table_sink& sink) {
  const std::uint64_t customers = std::max<std::uint64_t>(1, n / 10);
  const std::uint64_t items = std::max<std::uint64_t>(1, n / 100);
  std::vector<std::string> v(4);

  sink.begin_table("orders", attr_list{{"oid", 0}, {"cust", 0}, {"item", 0}, {"qty", 0}});
  for (std::uint64_t i = 0; i < n; ++i) {
    set_number(v[0], i + 1);
    set_number(v[1], 1 + r.below(customers));
    set_number(v[2], 1 + r.below(items));
    set_number(v[3], 1 + r.below(50));
    sink.row(v);
  }
  sink.end_table();

  // A few hundred cities, so that city values repeat as they would.
  std::vector<std::string> cities(300);
  for (std::string& c : cities) set_word(c, r, length_in(r, 4, 14));

  // Both remaining tables have three attributes, so the fourth string of an orders row has to go.
  v.resize(3);
  sink.begin_table("customers", attr_list{{"cust", 0}, {"cname", 20}, {"city", 20}});
  for (std::uint32_t key : shuffled_keys(r, static_cast<std::uint32_t>(customers))) {
    set_number(v[0], key);
    set_word(v[1], r, length_in(r, 5, 20));
    v[2] = cities[r.below(cities.size())];
    sink.row(v);
  }
  sink.end_table();

  sink.begin_table("items", attr_list{{"item", 0}, {"title", 30}, {"price", 0}});
  for (std::uint32_t key : shuffled_keys(r, static_cast<std::uint32_t>(items))) {
    set_number(v[0], key);
    set_word(v[1], r, length_in(r, 8, 30));
    set_number(v[2], 1 + r.below(100000));
    sink.row(v);
  }
  sink.end_table();
  return n;
}

std::uint64_t generate_m2m(std::uint64_t n, rng& r, table_sink& sink) {
  const std::uint64_t keys = std::max<std::uint64_t>(1, n / 4);
  // Indexed by key from 1, so slot 0 stays unused.
  std::vector<std::uint32_t> left_count(keys + 1, 0);
  std::vector<std::string> v(3);

  sink.begin_table("a", attr_list{{"aid", 0}, {"k", 0}, {"av", 9}});
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t k = 1 + r.below(keys);
    ++left_count[k];
    set_number(v[0], i + 1);
    set_number(v[1], k);
    set_word(v[2], r, 9);
    sink.row(v);
  }
  sink.end_table();

  std::uint64_t result_rows = 0;
  sink.begin_table("b", attr_list{{"k", 0}, {"bid", 0}, {"bv", 9}});
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t k = 1 + r.below(keys);
    // This row of b joins every row of a with its key, so a must be finished first. A key drawn 3
    // times in a and 2 times in b adds 3 + 3 = 6 rows.
    result_rows += left_count[k];
    set_number(v[0], k);
    set_number(v[1], i + 1);
    set_word(v[2], r, 9);
    sink.row(v);
  }
  sink.end_table();
  return result_rows;
}

std::uint64_t generate_cross(std::uint64_t n, rng& r, table_sink& sink) {
  std::vector<std::string> v(2);
  for (const char* side : {"x", "y"}) {
    const std::string s(side);
    // The side's letter starts both attribute names (xa, xb, then ya, yb), so the tables share
    // none and the join is the full product.
    sink.begin_table(s, attr_list{{s + "a", 0}, {s + "b", 7}});
    for (std::uint64_t i = 0; i < n; ++i) {
      set_number(v[0], i + 1);
      set_word(v[1], r, 7);
      sink.row(v);
    }
    sink.end_table();
  }
  return n * n;
}

}  // namespace

std::optional<workload> parse_workload(std::string_view name) {
  if (name == "star") return workload::star;
  if (name == "m2m") return workload::m2m;
  if (name == "cross") return workload::cross;
  if (name == "chain") return workload::chain;
  if (name == "zipf") return workload::zipf;
  if (name == "text") return workload::text;
  if (name == "wide") return workload::wide;
  if (name == "keyed") return workload::keyed;
  if (name == "sparse") return workload::sparse;
  if (name == "uuid") return workload::uuid;
  return std::nullopt;
}

const char* workload_name(workload w) {
  switch (w) {
    case workload::star: return "star";
    case workload::m2m: return "m2m";
    case workload::cross: return "cross";
    case workload::chain: return "chain";
    case workload::zipf: return "zipf";
    case workload::text: return "text";
    case workload::wide: return "wide";
    case workload::keyed: return "keyed";
    case workload::sparse: return "sparse";
    case workload::uuid: return "uuid";
  }
  // Reached only by a value outside the enum. Without a default label, compilers can warn when a
  // new workload has no case.
  return "?";
}

std::uint64_t generate(workload w, std::uint64_t n, std::uint64_t seed,
                       table_sink& sink) {
  // A fresh rng for each call makes the tables depend on w, n and seed alone, not on earlier
  // calls.
  rng r(seed);
  switch (w) {
    case workload::star: return generate_star(n, r, sink);
    case workload::m2m: return generate_m2m(n, r, sink);
    case workload::cross: return generate_cross(n, r, sink);
    case workload::chain: return generate_chain(n, r, sink);
    case workload::zipf: return generate_zipf(n, r, sink);
    case workload::text: return generate_text(n, r, sink);
    case workload::wide: return generate_wide(n, r, sink);
    case workload::keyed: return generate_keyed(n, r, sink);
    case workload::sparse: return generate_sparse(n, r, sink);
    case workload::uuid: return generate_uuid(n, r, sink);
  }
  return 0;
}
