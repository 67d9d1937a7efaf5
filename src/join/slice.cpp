#include "join/slice.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/worker_pool.h"

namespace natjoin {

namespace {

// The rows whose slices are found in one stretch, on one worker: enough
// that a stretch's work is nothing beside its rows.
constexpr std::size_t slice_stretch = std::size_t(1) << 16;

// Calls visit(from, to) for stretches of rows from .. to - 1 that make up
// rows 0 to n - 1, on the workers of `pool`, or on this thread.
template <typename Visit>
void in_stretches(worker_pool* pool, std::size_t n, Visit visit) {
  worker_pool::for_each(pool, (n + slice_stretch - 1) / slice_stretch, [&](std::size_t k) {
    const std::size_t from = k * slice_stretch;
    visit(from, std::min(n, from + slice_stretch));
  });
}

// A run's place in a row is kept in two bytes: a slice whose runs end
// further into a row (values of kilobytes, which cost more to copy than to
// find) is found in its text each time.
constexpr std::uint64_t furthest_place = std::numeric_limits<std::uint16_t>::max();

}  // namespace

table_slice::table_slice(const row_store& rows, std::vector<column_run> runs, worker_pool* pool)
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
    starts_.push_all(rows, runs_[0].first, runs_[0].last, pool);
    form_ = slice_form::from_start;
    return;
  }
  // Kept where they take at most a quarter of the table's text: a slice of
  // many runs in short rows would cost more than the rows.
  const std::size_t bytes = 2 * sizeof(std::uint16_t) * runs_.size() * n;
  if (bytes > rows.text().size() / 4) return;
  const std::size_t per_row = 2 * runs_.size();
  places_.reserve(per_row * n);
  std::uint16_t* places = places_.extend(per_row * n);
  // Set where a run ends too far into its row: then none is kept.
  std::atomic<bool> too_far{false};
  in_stretches(pool, n, [&](std::size_t from, std::size_t to) {
    std::vector<std::string_view> values;
    for (std::size_t r = from; r < to && !too_far.load(std::memory_order_relaxed); ++r) {
      rows.split(r, values);
      const char* row = rows.text().data() + rows.row_begin(r);
      std::uint16_t* place = places + per_row * r;
      for (const column_run& run : runs_) {
        const std::string_view first = values[run.first], last = values[run.last];
        const std::size_t end = last.data() + last.size() - row;
        if (end > furthest_place) {
          too_far = true;
          return;
        }
        *place++ = static_cast<std::uint16_t>(first.data() - row);
        *place++ = static_cast<std::uint16_t>(end);
      }
    }
  });
  if (too_far) {
    places_ = pod_array<std::uint16_t>();
    return;
  }
  form_ = slice_form::placed;
}

void slice_starts::push_all(const row_store& rows, std::uint32_t first, std::uint32_t last,
                            worker_pool* pool) {
  // In one byte a row first, the furthest start from its row's start
  // found on the way; in two bytes, or as full offsets, where that is
  // further than one byte tells: the form push_back ends in, and the same
  // starts.
  assert(form_ == one_byte && in_row8_.empty());
  const std::size_t n = rows.size();
  const char* text = rows.text().data();
  auto begin_of = [&](std::size_t r) -> std::uint64_t {
    return rows.values(r, first, last).data() - text;
  };
  std::vector<std::uint64_t> furthest((n + slice_stretch - 1) / slice_stretch);
  in_row8_.reserve(n);
  std::uint8_t* in_row8 = in_row8_.extend(n);
  in_stretches(pool, n, [&](std::size_t from, std::size_t to) {
    std::uint64_t most = 0;
    for (std::size_t r = from; r < to; ++r) {
      const std::uint64_t in_row = begin_of(r) - rows.row_begin(r);
      most = std::max(most, in_row);
      in_row8[r] = static_cast<std::uint8_t>(in_row);
    }
    furthest[from / slice_stretch] = most;
  });
  const std::uint64_t most =
      furthest.empty() ? 0 : *std::max_element(furthest.begin(), furthest.end());
  if (most <= std::numeric_limits<std::uint8_t>::max()) return;
  in_row8_ = pod_array<std::uint8_t>();
  if (most <= std::numeric_limits<std::uint16_t>::max()) {
    form_ = two_bytes;
    in_row16_.reserve(n);
    std::uint16_t* in_row16 = in_row16_.extend(n);
    in_stretches(pool, n, [&](std::size_t from, std::size_t to) {
      for (std::size_t r = from; r < to; ++r)
        in_row16[r] = static_cast<std::uint16_t>(begin_of(r) - rows.row_begin(r));
    });
    return;
  }
  // Values of tens of kilobytes before the slice: rare, and on one thread.
  form_ = full;
  in_text_.reserve(n);
  for (std::size_t r = 0; r < n; ++r) in_text_.push_back(begin_of(r));
}

}  // namespace natjoin
