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
void append_by_values(const join_plan& p, relation& result) {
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
  static_cast<void>(for_each_row<false>(p, cursor, [&](const std::uint32_t* rows) {
    for (std::size_t j = 0; j < origin.size(); ++j)
      values[j] = p.tables[origin[j].first]->rows().value(rows[origin[j].first], origin[j].second);
    result.append_values(values);
    return status();
  }));
}

// Otherwise each joined row's text is put together from pieces of its
// source rows' text.
void append_by_pieces(const join_plan& p, relation& result) {
  const std::size_t last = p.tables.size() - 1;
  part_text text;
  join_cursor cursor(p, true);
  // As above: nothing here fails.
  static_cast<void>(for_each_row<true>(p, cursor, [&](const std::uint32_t* rows, std::string_view prefix, bool) {
    part(p, last, rows[last], text);
    char* out = result.append_row_text(prefix.size() + text.size);
    std::memcpy(out, prefix.data(), prefix.size());
    out += prefix.size();
    append_part(p, last, text, out);
    return status();
  }));
}

}  // namespace

relation build_relation(const join_plan& p) {
  relation result{std::string(join_name), p.attrs};
  if (std::any_of(p.tables.begin(), p.tables.end(),
                  [](const relation* t) { return t->rows().has_value_bounds(); }))
    append_by_values(p, result);
  else
    append_by_pieces(p, result);
  return result;
}

}  // namespace natjoin
