// keyed: a small table first and a big table keyed on it second, so that
// the join's rows, in nested-loop order, read the big table's rows from
// random places (workloads.h).

#include <algorithm>
#include <string>
#include <vector>

#include "shapes.h"

namespace bench_gen {

// customers(cust int, cname char(20), city char(20)), n/16 rows with the keys
// 1 .. n/16 in order, then orders(oid int, cust int, amount int), n rows: the
// keys of all customers, each n/16-th of the orders (16 at n a multiple of
// 16), in a shuffled order. Every order meets its one customer: n result
// rows, which come customer by customer.
std::uint64_t generate_keyed(std::uint64_t n, rng& r, table_sink& sink) {
  const auto customers = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, n / 16));
  std::vector<std::string> v(3);

  // A few hundred cities, so that city values repeat as they would.
  std::vector<std::string> cities(300);
  for (std::string& c : cities) set_word(c, r, length_in(r, 4, 14));

  sink.begin_table("customers", attr_list{{"cust", 0}, {"cname", 20}, {"city", 20}});
  for (std::uint32_t key = 1; key <= customers; ++key) {
    set_number(v[0], key);
    set_word(v[1], r, length_in(r, 5, 20));
    v[2] = cities[r.below(cities.size())];
    sink.row(v);
  }
  sink.end_table();

  // Order i is of customer 1 + (place - 1) % customers, `place` being where a
  // shuffle of 1 .. n put it: each customer's orders land at random places.
  sink.begin_table("orders", attr_list{{"oid", 0}, {"cust", 0}, {"amount", 0}});
  std::uint64_t oid = 0;
  for (std::uint32_t place : shuffled_keys(r, static_cast<std::uint32_t>(n))) {
    set_number(v[0], ++oid);
    set_number(v[1], 1 + (place - 1) % customers);
    set_number(v[2], 1 + r.below(10000));
    sink.row(v);
  }
  sink.end_table();
  return n;
}

}  // namespace bench_gen
