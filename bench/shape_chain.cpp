// chain: six tables, each keyed on the next and half its size (workloads.h).

#include <algorithm>
#include <string>
#include <vector>

#include "shapes.h"

namespace bench_gen {

namespace {

constexpr int chain_links = 6;

// The rows of table `i` (1 .. chain_links): n halved i - 1 times, at least 1.
std::uint64_t link_rows(std::uint64_t n, int i) {
  return std::max<std::uint64_t>(1, n >> (i - 1));
}

std::string numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

}  // namespace

// linkI(kI int, kI+1 int, pI char(8)), the last without kI+1: kI is 1 ..
// rows in a shuffled order, kI+1 one of the next table's keys at random, so
// that every row meets exactly one row of the next table and the join has as
// many rows as the first table.
std::uint64_t generate_chain(std::uint64_t n, rng& r, table_sink& sink) {
  std::vector<std::string> v;
  for (int i = 1; i <= chain_links; ++i) {
    const bool last = i == chain_links;
    attr_list attrs{{numbered("k", i), 0}};
    if (!last) attrs.emplace_back(numbered("k", i + 1), 0);
    attrs.emplace_back(numbered("p", i), 8);
    v.resize(attrs.size());
    const std::uint64_t next_rows = last ? 0 : link_rows(n, i + 1);

    sink.begin_table(numbered("link", i), attrs);
    for (std::uint32_t key : shuffled_keys(r, static_cast<std::uint32_t>(link_rows(n, i)))) {
      std::size_t c = 0;
      set_number(v[c++], key);
      if (!last) set_number(v[c++], 1 + r.below(next_rows));
      set_word(v[c], r, length_in(r, 4, 8));
      sink.row(v);
    }
    sink.end_table();
  }
  return n;
}

}  // namespace bench_gen
