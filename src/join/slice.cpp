#include "join/slice.h"

#include <utility>

namespace natjoin {

namespace {

// A run's place in a row is kept in two bytes: a slice whose runs end
// further into a row (values of kilobytes, which cost more to copy than to
// find) is found in its text each time.
constexpr std::uint64_t furthest_place = std::numeric_limits<std::uint16_t>::max();

}  // namespace

table_slice::table_slice(const row_store& rows, std::vector<column_run> runs)
    : runs_(std::move(runs)) {
  for (const column_run& run : runs_) {
    separators_.push_back(run.separator ? 1 : 0);
    separator_bytes_ += run.separator ? text_syntax::value_separator.size() : 0;
  }
  // Rows that keep their values' bounds hold values with commas: their
  // slices are found through the bounds.
  if (runs_.empty() || rows.has_value_bounds()) return;
  const std::size_t n = rows.size();
  if (runs_.size() == 1 && runs_[0].last + 1 == rows.columns()) {
    const char* text = rows.text().data();
    for (std::size_t r = 0; r < n; ++r)
      starts_.push_back(rows, r, rows.values(r, runs_[0].first, runs_[0].last).data() - text);
    form_ = slice_form::from_start;
    return;
  }
  // Kept where they take at most a quarter of the table's text: a slice of
  // many runs in short rows would cost more than the rows.
  const std::size_t bytes = 2 * sizeof(std::uint16_t) * runs_.size() * n;
  if (bytes > rows.text().size() / 4) return;
  places_.reserve(2 * runs_.size() * n);
  std::vector<std::string_view> values;
  for (std::size_t r = 0; r < n; ++r) {
    rows.split(r, values);
    const char* row = rows.text().data() + rows.row_begin(r);
    for (const column_run& run : runs_) {
      const std::string_view first = values[run.first], last = values[run.last];
      const std::size_t end = last.data() + last.size() - row;
      if (end > furthest_place) {
        places_ = pod_array<std::uint16_t>();
        return;
      }
      places_.push_back(static_cast<std::uint16_t>(first.data() - row));
      places_.push_back(static_cast<std::uint16_t>(end));
    }
  }
  form_ = slice_form::placed;
}

}  // namespace natjoin
