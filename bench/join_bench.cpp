// Google Benchmark of tabla::join on in-memory tables of the benchmark
// workloads (see workloads.h), for profiling the join by itself: no parsing,
// no output.
//
//   star_step/N   orders (N rows) joined with customers (N/10 rows)
//   star/N        that result joined with items (N/100 rows) as well
//   m2m/N         a (N rows) joined with b (N rows) on k, about 4N rows out
//   cross/N       x (N rows) joined with y (N rows), N*N rows out
//   chain/N       link1 (N rows) joined with link2 .. link6, N rows out
//   zipf/N        visits (N rows) joined with links (N/10 rows) on skewed
//                 keys, about N rows out
//   text/N        sales (N rows) joined with prices (N/10 rows) on two text
//                 attributes, N rows out
//   wide/N        wleft (N rows, 17 columns) joined with wright (N/10 rows,
//                 9 columns), N rows out
//   keyed/N       customers (N/16 rows) joined with orders (N rows) keyed on
//                 them, N rows out
//   sparse/N      facts (N rows) joined with dims (N rows), a tenth of the
//                 facts meeting: about N/10 rows out
//   uuid/N        facts (N rows) joined with keys (N/4 rows) on a key of 36
//                 characters, N rows out
//
// The sizes come from the environment, as comma-separated lists:
//   NATJOIN_BENCH_SIZES        every case but cross (default 1000,10000,100000)
//   NATJOIN_BENCH_CROSS_SIZES  cross (default 300,1000)
// All the usual --benchmark_* flags work, e.g. --benchmark_filter=m2m.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tabla.h"
#include "workloads.h"

using namespace natjoin;

namespace {

// Builds each table of a workload through the public tabla API.
class tabla_sink : public table_sink {
 public:
  void begin_table(const std::string& name,
                   const std::vector<std::pair<std::string, int>>& attrs) override {
    tables.emplace_back(name);
    for (const auto& [attr, width] : attrs) tables.back().addattr(attr, width);
  }
  void row(const std::vector<std::string>& values) override {
    tables.back().addsor(values);
  }
  void end_table() override {}

  std::vector<tabla> tables;
};

struct workload_tables {
  std::vector<tabla> tables;
  std::uint64_t result_rows = 0;
};

// The tables of (w, n), made once per process.
const workload_tables& tables_for(workload w, std::uint64_t n) {
  static std::map<std::pair<workload, std::uint64_t>, workload_tables> cache;
  auto it = cache.find({w, n});
  if (it == cache.end()) {
    tabla_sink sink;
    workload_tables made;
    made.result_rows = generate(w, n, default_seed, sink);
    made.tables = std::move(sink.tables);
    it = cache.emplace(std::make_pair(w, n), std::move(made)).first;
  }
  return it->second;
}

// Joins tables[0] with tables[1] .. tables[joins] per iteration. The copy of
// the left table (one index per value) is not timed.
void run_joins(benchmark::State& state, workload w, std::size_t joins) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  const workload_tables& t = tables_for(w, n);
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tabla left = t.tables[0];
    state.ResumeTiming();
    for (std::size_t j = 1; j <= joins; ++j) left.join(t.tables[j]);
    rows = left.getsor_num();
    benchmark::DoNotOptimize(rows);
  }
  if (joins + 1 == t.tables.size() && static_cast<std::uint64_t>(rows) != t.result_rows)
    state.SkipWithError("the join gave the wrong number of rows");
  state.counters["rows_out"] = static_cast<double>(rows);
  state.counters["rows_out_per_s"] = benchmark::Counter(
      static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<std::int64_t> sizes_from_env(const char* var, std::vector<std::int64_t> fallback) {
  const char* text = std::getenv(var);
  if (text == nullptr || *text == '\0') return fallback;
  std::vector<std::int64_t> sizes;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (ec != std::errc() || end != item.data() + item.size() || value <= 0) {
      std::fprintf(stderr, "%s: not a list of sizes: %s\n", var, text);
      std::exit(2);
    }
    sizes.push_back(value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return sizes;
}

void join_sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : sizes_from_env("NATJOIN_BENCH_SIZES", {1000, 10000, 100000}))
    b->Arg(n);
}

void cross_sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : sizes_from_env("NATJOIN_BENCH_CROSS_SIZES", {300, 1000}))
    b->Arg(n);
}

void star_step(benchmark::State& state) { run_joins(state, workload::star, 1); }
void star(benchmark::State& state) { run_joins(state, workload::star, 2); }
void m2m(benchmark::State& state) { run_joins(state, workload::m2m, 1); }
void cross(benchmark::State& state) { run_joins(state, workload::cross, 1); }
void chain(benchmark::State& state) { run_joins(state, workload::chain, 5); }
void zipf(benchmark::State& state) { run_joins(state, workload::zipf, 1); }
void text(benchmark::State& state) { run_joins(state, workload::text, 1); }
void wide(benchmark::State& state) { run_joins(state, workload::wide, 1); }
void keyed(benchmark::State& state) { run_joins(state, workload::keyed, 1); }
void sparse(benchmark::State& state) { run_joins(state, workload::sparse, 1); }
void uuid(benchmark::State& state) { run_joins(state, workload::uuid, 1); }

}  // namespace

BENCHMARK(star_step)->Apply(join_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(star)->Apply(join_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(m2m)->Apply(join_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(cross)->Apply(cross_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(chain)->Apply(join_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(zipf)->Apply(join_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(text)->Apply(join_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(wide)->Apply(join_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(keyed)->Apply(join_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(sparse)->Apply(join_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(uuid)->Apply(join_sizes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
