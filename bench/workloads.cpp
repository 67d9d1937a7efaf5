#include "workloads.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace {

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

void set_number(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.assign(buf, end);
}

// `length` random letters, the first one upper case.
void set_word(std::string& out, rng& r, std::size_t length) {
  out.resize(length);
  for (std::size_t i = 0; i < length; ++i)
    out[i] = static_cast<char>((i == 0 ? 'A' : 'a') + r.below(26));
}

// A random length in lo .. hi.
std::size_t length_in(rng& r, std::size_t lo, std::size_t hi) {
  return lo + r.below(hi - lo + 1);
}

using attr_list = std::vector<std::pair<std::string, int>>;

// 1 .. count in an order fixed by `r`.
std::vector<std::uint32_t> shuffled_keys(rng& r, std::uint32_t count) {
  std::vector<std::uint32_t> keys(count);
  std::iota(keys.begin(), keys.end(), 1u);
  for (std::size_t i = count; i > 1; --i) std::swap(keys[i - 1], keys[r.below(i)]);
  return keys;
}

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
  return std::nullopt;
}

const char* workload_name(workload w) {
  switch (w) {
    case workload::star: return "star";
    case workload::m2m: return "m2m";
    case workload::cross: return "cross";
  }
  return "?";
}

std::uint64_t generate(workload w, std::uint64_t n, std::uint64_t seed,
                       table_sink& sink) {
  rng r(seed);
  switch (w) {
    case workload::star: return generate_star(n, r, sink);
    case workload::m2m: return generate_m2m(n, r, sink);
    case workload::cross: return generate_cross(n, r, sink);
  }
  return 0;
}
