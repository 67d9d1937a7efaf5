// join/slice: which of a table's values a joined row takes, its slice, and where a row's slice is in the table's text, held or found. Throws only std::bad_alloc, and only while a slice is made; read-only once made, safe from any thread.
#ifndef NATJOIN_JOIN_SLICE_H
#define NATJOIN_JOIN_SLICE_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "base/offset_array.h"
#include "base/pod_array.h"
#include "base/text_syntax.h"
#include "relation/row_store.h"

namespace natjoin {

class worker_pool;

// Where each row's slice begins in a table's text, for a slice that is one
// stretch ending the row. Kept as the offset from the row's start in one
// byte a row where every offset fits, as it does where the key is short
// and comes first; in two bytes where they fit, as they do but for values
// of kilobytes; as the full offset otherwise.
class slice_starts {
 public:
  // Records that row `r` of `rows`, the next row, has its slice at `begin`.
  void push_back(const row_store& rows, std::size_t r, std::uint64_t begin) {
    const std::uint64_t in_row = begin - rows.row_begin(r);
    if (form_ == one_byte && in_row > std::numeric_limits<std::uint8_t>::max()) {
      for (std::uint8_t k : in_row8_) in_row16_.push_back(k);
      in_row8_ = pod_array<std::uint8_t>();
      form_ = two_bytes;
    }
    if (form_ == two_bytes && in_row > std::numeric_limits<std::uint16_t>::max()) {
      for (std::size_t k = 0; k < in_row16_.size(); ++k)
        in_text_.push_back(rows.row_begin(k) + in_row16_[k]);
      in_row16_ = pod_array<std::uint16_t>();
      form_ = full;
    }
    if (form_ == one_byte)
      in_row8_.push_back(static_cast<std::uint8_t>(in_row));
    else if (form_ == two_bytes)
      in_row16_.push_back(static_cast<std::uint16_t>(in_row));
    else
      in_text_.push_back(begin);
  }

  // Records for every row r of `rows`, in order, that its slice is the
  // values from column `first` to column `last`, as push_back would; in
  // stretches of rows on the workers of `pool`, where one is given.
  // REQUIRES: nothing recorded yet; first <= last < rows.columns().
  void push_all(const row_store& rows, std::uint32_t first, std::uint32_t last, worker_pool* pool);

  std::uint64_t operator()(const row_store& rows, std::size_t r) const {
    if (form_ == one_byte) return rows.row_begin(r) + in_row8_[r];
    if (form_ == two_bytes) return rows.row_begin(r) + in_row16_[r];
    return in_text_[r];
  }

  [[gnu::always_inline]] void prefetch(std::size_t r) const {
    if (form_ == one_byte)
      __builtin_prefetch(in_row8_.data() + r);
    else if (form_ == two_bytes)
      __builtin_prefetch(in_row16_.data() + r);
    else
      in_text_.prefetch(r);
  }

 private:
  enum form { one_byte, two_bytes, full };
  pod_array<std::uint8_t> in_row8_;
  pod_array<std::uint16_t> in_row16_;
  offset_array in_text_;
  form form_ = one_byte;
};

// A run of adjacent columns that a joined row takes from a table: one
// stretch of the row's text.
struct column_run {
  std::uint32_t first, last;
  bool separator;  // whether value_separator goes before it: it is not the joined row's first column
};

// How a row's slice is found: the whole row; from a start held for each
// row to the row's end; from each run's place, held for each row; or in
// the row's text.
enum class slice_form { whole_row, from_start, placed, found };

// A table's slice of the joined rows: the runs of its columns that they
// take, in order, each one piece of a row's text. The first table's slice
// is its whole row, one piece. Where the slice is one stretch that ends the
// row, as it is where the key comes first, each row's start of it is found
// once, when the slice is made; where it is several runs, or one that does
// not end the row, each run's place in each row, unless that would cost
// more than the rows (see slice.cpp); otherwise a row's slice is found in
// its text each time.
class table_slice {
 public:
  // No pieces: a table whose columns the join has all.
  table_slice() = default;

  // The whole row of each row of a table: the first table's slice.
  static table_slice whole_row() {
    table_slice s;
    s.form_ = slice_form::whole_row;
    s.separators_ = {0};
    return s;
  }

  // The slice of `rows` made of `runs`, ascending, with the places of its
  // rows found now where they pay, in stretches of rows on the workers of
  // `pool`, where one is given. `rows` must outlive the slice and stay
  // unchanged. Throws std::bad_alloc.
  table_slice(const row_store& rows, std::vector<column_run> runs, worker_pool* pool = nullptr);

  // The number of pieces of a row's slice, and for each, nonzero where
  // value_separator goes before it.
  std::size_t pieces() const { return separators_.size(); }
  const std::uint8_t* separators() const { return separators_.data(); }

  // The bytes of the separators a row's slice takes.
  std::size_t separator_bytes() const { return separator_bytes_; }

  // The columns the slice takes; none for the whole row.
  const std::vector<column_run>& runs() const { return runs_; }

  // How a row's slice is found.
  slice_form form() const { return form_; }

  // Whether a row's slice is found without reading its text.
  bool held() const { return form_ != slice_form::found; }

  // Sets out[0 .. pieces() - 1] to row r's slice in `rows`, the store the
  // slice was made for (the first table's: any part of it), and gives back
  // their size, separators not counted. `values` is room to split a row in.
  // locate_as is the same where the slice's form is known to be F, for a
  // loop over many rows to choose once.
  // REQUIRES: for locate_as, form() == F.
  template <slice_form F>
  std::size_t locate_as(const row_store& rows, std::uint32_t r, std::string_view* out,
                        std::vector<std::string_view>& values) const;
  std::size_t locate(const row_store& rows, std::uint32_t r, std::string_view* out,
                     std::vector<std::string_view>& values) const {
    switch (form_) {
      case slice_form::whole_row: return locate_as<slice_form::whole_row>(rows, r, out, values);
      case slice_form::from_start: return locate_as<slice_form::from_start>(rows, r, out, values);
      case slice_form::placed: return locate_as<slice_form::placed>(rows, r, out, values);
      case slice_form::found: break;
    }
    return locate_as<slice_form::found>(rows, r, out, values);
  }

  // Asks the processor to start loading where row r and its slice's place
  // are; changes nothing. Always inlined, as every function here that
  // only prefetches: GCC drops a call to one as a call without effect.
  [[gnu::always_inline]] void prefetch_place(const row_store& rows, std::uint32_t r) const {
    rows.prefetch(r);
    if (form_ == slice_form::from_start) starts_.prefetch(r);
    if (form_ == slice_form::placed) __builtin_prefetch(places_.data() + 2 * runs_.size() * r);
  }

  // Asks the processor to start loading row r's slice, or where the row
  // begins; changes nothing. Best after prefetch_place(rows, r) has had
  // time to work.
  [[gnu::always_inline]] void prefetch_text(const row_store& rows, std::uint32_t r) const {
    if (form_ == slice_form::from_start)
      __builtin_prefetch(rows.text().data() + starts_(rows, r));
    else
      rows.prefetch_text(r);
  }

 private:
  std::vector<column_run> runs_;
  std::vector<std::uint8_t> separators_;  // one a piece
  std::size_t separator_bytes_ = 0;
  slice_form form_ = slice_form::found;
  slice_starts starts_;  // from_start
  // placed: where run k of row r begins and ends, from the row's start, at
  // places_[2 * (r * runs_.size() + k)] and the entry after it.
  pod_array<std::uint16_t> places_;
};

template <slice_form F>
std::size_t table_slice::locate_as(const row_store& rows, std::uint32_t r, std::string_view* out,
                                   std::vector<std::string_view>& values) const {
  assert(form_ == F);
  if constexpr (F == slice_form::whole_row) {
    out[0] = rows.row(r);
    return out[0].size();
  } else if constexpr (F == slice_form::from_start) {
    const std::uint64_t begin = starts_(rows, r);
    out[0] = std::string_view(rows.text().data() + begin, rows.row_end(r) - begin);
    return out[0].size();
  } else if constexpr (F == slice_form::placed) {
    const char* at = rows.text().data() + rows.row_begin(r);
    const std::size_t n = runs_.size();
    const std::uint16_t* place = places_.data() + 2 * n * r;
    std::size_t size = 0;
    for (std::size_t k = 0; k < n; ++k, place += 2) {
      out[k] = std::string_view(at + place[0], place[1] - place[0]);
      size += out[k].size();
    }
    return size;
  } else {
    const std::size_t n = runs_.size();
    if (n == 1) {
      out[0] = rows.values(r, runs_[0].first, runs_[0].last);
      return out[0].size();
    }
    if (n == 0) return 0;
    // Several runs: the row is split once, not searched once per run.
    rows.split(r, values);
    std::size_t size = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::string_view first = values[runs_[k].first], last = values[runs_[k].last];
      out[k] = std::string_view(first.data(), last.data() + last.size() - first.data());
      size += out[k].size();
    }
    return size;
  }
}

}  // namespace natjoin

#endif  // NATJOIN_JOIN_SLICE_H
