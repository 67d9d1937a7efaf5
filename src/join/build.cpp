#include "join/build.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "join/joined_row.h"
#include "join/nested_loops.h"
#include "text/format.h"

namespace natjoin {

namespace {

// Appends each joined row the nested loops reach to `result`, its slices
// located as each level's row is taken: its text put together where no
// value holds a comma, value by value where one does.
class row_builder {
 public:
  row_builder(const prepared_join& p, const first_part& f, join_cursor& c, relation& result,
              bool by_values)
      : p_(p), f_(f), c_(c), result_(result), by_values_(by_values) {
    if (!by_values) return;
    for (std::uint32_t col = 0; col < p.tables[0]->attrs().size(); ++col) origin_.emplace_back(0, col);
    for (std::uint32_t t = 1; t < p.tables.size(); ++t)
      for (const column_run& run : p.levels[t].slice.runs())
        for (std::uint32_t col = run.first; col <= run.last; ++col) origin_.emplace_back(t, col);
    values_.resize(origin_.size());
  }

  bool took(std::size_t i) {
    if (!by_values_) locate_slice(p_, f_, c_, i);
    return true;
  }
  status opened(std::size_t) { return status(); }
  // Nothing here fails: the rows go into memory.
  status reached() {
    if (by_values_) {
      for (std::size_t j = 0; j < origin_.size(); ++j) {
        const auto [t, col] = origin_[j];
        values_[j] = table_rows(p_, f_, t).value(c_.rows[t], col);
      }
      result_.append_values(values_);
      return status();
    }
    const std::size_t last = p_.last();
    locate_slice(p_, f_, c_, last);
    row_in_memory row(result_.append_row_text(c_.through[last]));
    compose_row(p_, c_, row);
    row.end();  // over the line feed the store put there, which a copy may have run past
    return status();
  }

 private:
  const prepared_join& p_;
  const first_part& f_;
  join_cursor& c_;
  relation& result_;
  bool by_values_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> origin_;  // each joined column's level and column
  std::vector<std::string> values_;
};

}  // namespace

relation build_relation(const prepared_join& p, const first_part& f, std::uint64_t& visited) {
  assert(p.final());
  relation result{std::string(join_name), p.attrs};
  // The first table's rows are the part's: tables[0] gives its attributes.
  const bool by_values = f.rows().has_value_bounds() ||
                         std::any_of(p.tables.begin() + 1, p.tables.end(), [](const relation* t) {
                           return t->rows().has_value_bounds();
                         });
  join_cursor cursor(p);
  row_builder builder(p, f, cursor, result, by_values);
  static_cast<void>(walk_rows(p, f, cursor, p.last(), builder));
  visited += cursor.visited;
  return result;
}

}  // namespace natjoin
