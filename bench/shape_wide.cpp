// wide: rows of many text columns joined on one key (workloads.h).

#include <algorithm>
#include <string>
#include <vector>

#include "shapes.h"

namespace bench_gen {

namespace {

constexpr int left_columns = 16;
constexpr int right_columns = 8;
constexpr int column_width = 10;

// (key, 0) then `columns` text attributes prefix1 .. prefixN.
attr_list key_and_columns(const char* key, const char* prefix, int columns) {
  attr_list attrs{{key, 0}};
  for (int i = 1; i <= columns; ++i) attrs.emplace_back(prefix + std::to_string(i), column_width);
  return attrs;
}

// The text values of a row after its key: words of 4 .. column_width letters.
void set_words(std::vector<std::string>& v, rng& r) {
  for (std::size_t i = 1; i < v.size(); ++i)
    set_word(v[i], r, length_in(r, 4, column_width));
}

}  // namespace

// wleft(wk int, l1 char(10), ... l16 char(10)), n rows, and wright(wk int,
// r1 char(10), ... r8 char(10)), n/10 rows with the keys 1 .. n/10 in a
// shuffled order. Each left row's wk is one of those at random, so it meets
// exactly one right row: n result rows of 25 values.
std::uint64_t generate_wide(std::uint64_t n, rng& r, table_sink& sink) {
  const std::uint64_t right_rows = std::max<std::uint64_t>(1, n / 10);
  std::vector<std::string> v(1 + left_columns);

  sink.begin_table("wleft", key_and_columns("wk", "l", left_columns));
  for (std::uint64_t i = 0; i < n; ++i) {
    set_number(v[0], 1 + r.below(right_rows));
    set_words(v, r);
    sink.row(v);
  }
  sink.end_table();

  v.resize(1 + right_columns);
  sink.begin_table("wright", key_and_columns("wk", "r", right_columns));
  for (std::uint32_t key : shuffled_keys(r, static_cast<std::uint32_t>(right_rows))) {
    set_number(v[0], key);
    set_words(v, r);
    sink.row(v);
  }
  sink.end_table();
  return n;
}

}  // namespace bench_gen
