#include "join/build.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "join/rows.h"
#include "text/format.h"

namespace natjoin {

namespace {

// Where a value holds a comma: the joined rows are made value by value.
void append_by_values(const join_plan& p, const first_part& f, relation& result,
                      std::uint64_t& visited) {
  const std::size_t last = p.tables.size() - 1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> origin;
  for (std::uint32_t c = 0; c < p.tables[0]->attrs().size(); ++c) origin.emplace_back(0, c);
  for (std::uint32_t t = 1; t <= last; ++t)
    for (const join_level::run& run : p.levels[t]->runs)
      for (std::uint32_t c = run.first; c <= run.last; ++c) origin.emplace_back(t, c);
  std::vector<std::string> values(origin.size());
  join_cursor cursor(p, false);
  // Nothing here fails: the rows go into memory, and the walk gives back
  // only what the visit does.
  static_cast<void>(for_each_row<false>(p, f, cursor, [&](const std::uint32_t* rows) {
    for (std::size_t j = 0; j < origin.size(); ++j)
      values[j] = table_rows(p, f, origin[j].first).value(rows[origin[j].first], origin[j].second);
    result.append_values(values);
    return status();
  }));
  visited += cursor.visited;
}

// Otherwise each joined row's text is put together from pieces of its
// source rows' text.
void append_by_pieces(const join_plan& p, const first_part& f, relation& result,
                      std::uint64_t& visited) {
  const std::size_t last = p.tables.size() - 1;
  part_text text;
  join_cursor cursor(p, true);
  // As above: nothing here fails.
  static_cast<void>(for_each_row<true>(p, f, cursor, [&](const std::uint32_t* rows, std::string_view prefix, bool) {
    part(p, last, rows[last], text);
    char* out = result.append_row_text(prefix.size() + text.size);
    std::memcpy(out, prefix.data(), prefix.size());
    out += prefix.size();
    append_part(p, last, text, out);
    return status();
  }));
  visited += cursor.visited;
}

}  // namespace

relation build_relation(const join_plan& p, const first_part& f, std::uint64_t& visited) {
  relation result{std::string(join_name), p.attrs};
  // The first table's rows are the part's: tables[0] gives its attributes.
  const bool bounds = f.rows().has_value_bounds() ||
                      std::any_of(p.tables.begin() + 1, p.tables.end(), [](const relation* t) {
                        return t->rows().has_value_bounds();
                      });
  if (bounds)
    append_by_values(p, f, result, visited);
  else
    append_by_pieces(p, f, result, visited);
  return result;
}

}  // namespace natjoin
