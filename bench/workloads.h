#ifndef NATJOIN_BENCH_WORKLOADS_H
#define NATJOIN_BENCH_WORKLOADS_H

// The tables of the benchmark workloads, made from a fixed seed so that every
// run of the generator and of the Google Benchmark sees the same data.
//
//   star   orders(oid int, cust int, item int, qty int)       N rows
//          customers(cust int, cname char(20), city char(20))  N/10 rows
//          items(item int, title char(30), price int)          N/100 rows
//          Every order matches exactly one customer and one item: N result
//          rows.
//   m2m    a(aid int, k int, av char(9)) and b(k int, bid int, bv char(9)),
//          N rows each, k drawn at random from N/4 keys: about 4N result rows.
//   cross  x(xa int, xb char(7)) and y(ya int, yb char(7)), N rows each, no
//          shared attribute: N*N result rows.
//   chain  link1(k1 int, k2 int, p1 char(8)), link2(k2 int, k3 int,
//          p2 char(8)), ... link6(k6 int, p6 char(8)): N, N/2, ... N/32 rows
//          (at least 1 each). kI is the table's own key, 1 .. its rows in a
//          shuffled order; kI+1 is one of the next table's keys at random, so
//          every row matches exactly one row of the next table: N result
//          rows.
//   zipf   visits(vid int, page int, secs int), N rows, and links(page int,
//          lid int, anchor char(12)), N/10 rows, over N/10 pages. The page
//          of each row of either table is a rank drawn from a Zipf
//          distribution of exponent 0.75 (rank a has weight a^-0.75: at 1M
//          the busiest page has 1.5% of the visits, the busiest 1% of pages
//          28%), mapped to a page by a shuffle of that table's own. The two
//          shuffles are independent, so the pages most visited are not those
//          with most links and a visit meets one link on average: about N
//          result rows, counted exactly from the visits per page. (One
//          shuffle for both would give about 57N rows at 1M and 217N at 16M;
//          an exponent of 1 would leave the count to where the few hottest
//          pages of each side happen to fall.)
//   text   sales(sale int, code char(10), region char(12), qty int), N rows,
//          and prices(code char(10), region char(12), price int), N/10 rows,
//          joined on two text attributes: one price row for each (code,
//          region) pair, each code (P0000001, P0000002, ...) in 4 of 16
//          regions (North, SouthEast, ...). Each sale is of a pair of the
//          price list at random: N result rows.
//   wide   wleft(wk int, l1 char(10), ... l16 char(10)), N rows, and
//          wright(wk int, r1 char(10), ... r8 char(10)), N/10 rows, values of
//          4 to 10 letters. wright's keys are 1 .. N/10 in a shuffled order,
//          each wleft row's wk one of them at random: N result rows of 25
//          values.
//   keyed  customers(cust int, cname char(20), city char(20)), N/16 rows
//          with the keys 1 .. N/16 in order, then orders(oid int, cust int,
//          amount int), N rows, 16 a customer at random places (a shuffle):
//          the small table first and the big one keyed on it second. Every
//          order meets its customer: N result rows, which come customer by
//          customer and so read each customer's orders from random places
//          of the orders table.
//   sparse facts(fid int, dkey int, val int), N rows, and dims(dkey int,
//          dname char(16), dval int), N rows, dims' keys unique and in a
//          shuffled order. A tenth of the facts (drawn one by one) have a key
//          of dims, the rest one that dims lack, of the same range (each
//          dims row's key is one of ten consecutive numbers, the other nine
//          miss): about N/10 result rows, counted as drawn.
//   uuid   facts(fid int, ukey char(36), qty int), N rows, and keys(ukey
//          char(36), label char(12)), N/4 rows in a shuffled order, joined on
//          a random key written as a UUID is (32 hex digits and 4 dashes,
//          8-4-4-4-12), distinct by construction. Each key is in 4 facts at
//          random places: N result rows.
//
// Values hold only digits, letters and dashes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class workload { star, m2m, cross, chain, zipf, text, wide, keyed, sparse, uuid };

// The workload of a name: "star", "m2m", "cross", "chain", "zipf", "text",
// "wide", "keyed", "sparse" or "uuid"; nothing for any other name.
std::optional<workload> parse_workload(std::string_view name);
const char* workload_name(workload w);

inline constexpr std::uint64_t default_seed = 20240917;

// Receives the tables of a workload one after the other, in join order.
class table_sink {
 public:
  virtual ~table_sink() = default;
  // A new table; `attrs` holds (name, width) pairs, width 0 for int.
  virtual void begin_table(const std::string& name,
                           const std::vector<std::pair<std::string, int>>& attrs) = 0;
  // One row, one value per attribute. The strings are reused for the next
  // row: copy what must outlive the call.
  virtual void row(const std::vector<std::string>& values) = 0;
  virtual void end_table() = 0;
};

// Sends the tables of workload `w` at size `n` to `sink`, and returns the
// number of rows of the natural join of all of them, left to right.
std::uint64_t generate(workload w, std::uint64_t n, std::uint64_t seed,
                       table_sink& sink);

#endif  // NATJOIN_BENCH_WORKLOADS_H
