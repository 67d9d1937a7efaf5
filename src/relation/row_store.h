// row_store: the rows of a table as the text written for them, and how values are found in it. Throws only std::bad_alloc; one thread at a time, but for rows placed by several at once (place_row).
#ifndef NATJOIN_RELATION_ROW_STORE_H
#define NATJOIN_RELATION_ROW_STORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/offset_array.h"
#include "base/pod_array.h"
#include "base/text_syntax.h"

namespace natjoin {

// The rows of a table held as the text the program writes for them: each
// row's values separated by value_separator and ended by a line feed, row
// after row.
// Writing a table is then one copy of its text, and a joined row is pieces
// of its source rows' text. A value is found by counting the commas before
// it, which holds as long as no value holds a comma; a store given such a
// value keeps the bounds of every value instead.
class row_store {
 public:
  // An empty store for rows of `columns` values.
  explicit row_store(std::size_t columns = 0) : columns_(columns) {}

  row_store(const row_store& other);
  row_store& operator=(const row_store& other);
  row_store(row_store&&) noexcept = default;
  row_store& operator=(row_store&&) noexcept = default;

  std::size_t size() const { return ends_.size(); }
  std::size_t columns() const { return columns_; }

  // Changes the number of values per row.
  // REQUIRES: size() == 0.
  void set_columns(std::size_t columns);

  // Makes room for `rows` rows of `text_bytes` bytes of text in all, their
  // line feeds included, so that appending them allocates nothing; the
  // text_slack bytes that append_line needs after a row are the caller's
  // to count in.
  void reserve(std::size_t text_bytes, std::size_t rows) {
    text_.reserve(text_bytes);
    ends_.reserve(rows);
  }

  // Whether append_line of a line of `line_size` bytes would find room
  // enough, allocating nothing.
  bool has_room_for_line(std::size_t line_size) const;

  // Removes every row, keeping the room they took.
  // REQUIRES: has_value_bounds() is false.
  void clear() {
    text_.clear();
    ends_.truncate(0);
  }

  // The text of every row, each ended by a line feed. The text_slack bytes
  // after it can be read.
  std::string_view text() const { return std::string_view(text_.data(), text_.size()); }

  // The text of row `r`, without its line feed.
  std::string_view row(std::size_t r) const {
    const std::uint64_t begin = r == 0 ? 0 : ends_[r - 1];
    return std::string_view(text_.data() + begin, ends_[r] - begin - 1);
  }

  // Where row `r`'s text begins in text().
  std::uint64_t row_begin(std::size_t r) const { return r == 0 ? 0 : ends_[r - 1]; }

  // Where row `r`'s text ends in text(), its line feed excluded.
  std::uint64_t row_end(std::size_t r) const { return ends_[r] - 1; }

  // The length of the longest row, without its line feed; 0 for none.
  std::size_t longest_row() const;

  // Value `c` of row `r`.
  std::string_view value(std::size_t r, std::size_t c) const { return values(r, c, c); }

  // Values `first` to `last` of row `r` as one stretch of text, with ", "
  // between them.
  // REQUIRES: first <= last < columns().
  std::string_view values(std::size_t r, std::size_t first, std::size_t last) const;

  // Fills values[c] with value c of row `r`, for every column, in one pass
  // over the row.
  void split(std::size_t r, std::vector<std::string_view>& values) const;

  // Fills out[k] with value columns[k] of row `r`, for k < n: in one pass
  // over the row, however many there are.
  // REQUIRES: each of columns[0 .. n - 1] is below columns().
  void pick(std::size_t r, const std::uint32_t* columns, std::size_t n, std::string_view* out,
            std::vector<std::string_view>& scratch) const {
    if (n == 1) {
      out[0] = value(r, columns[0]);
      return;
    }
    split(r, scratch);
    for (std::size_t k = 0; k < n; ++k) out[k] = scratch[columns[k]];
  }

  // Appends the row `line`, whose values are separated by bare commas, and
  // returns true; or returns false, leaving the store as it was, if `line`
  // does not hold exactly columns() values.
  // REQUIRES: columns() >= 1, and the text_slack bytes after `line` can be
  // read.
  bool append_line(std::string_view line);

  // Adds `rows` rows of `text_bytes` bytes of text in all, their line
  // feeds included, after those held: their text and ends are left to be
  // written by place_row, row by row, before anything else is asked of the
  // store. The text_slack bytes after the text can be read, as ever.
  // REQUIRES: has_value_bounds() is false.
  void add_unplaced_rows(std::size_t text_bytes, std::size_t rows);

  // Writes the row `line` as append_line would hold it, its line feed
  // included, at `at` in text(), and its end as row `r`'s; gives back the
  // bytes it takes, or 0, placing nothing, if `line` does not hold exactly
  // columns() values. Writes nothing outside [at, limit) but row r's end,
  // so that several threads may place rows at once, each its own rows in
  // its own stretch of the text; bytes of that stretch past the row may
  // change, for the rows placed after it to write.
  // REQUIRES: the text to `limit` was added by add_unplaced_rows, and,
  // where `line` is a row, row r too, and the row fits before `limit`;
  // columns() >= 1; the text_slack bytes after `line` can be read.
  std::size_t place_row(std::string_view line, std::size_t r, std::uint64_t at, std::uint64_t limit);

  // What held_size gives back for a line that is not a row of this store.
  static constexpr std::size_t not_a_row = std::size_t(-1);

  // The length of the row `line` as append_line would hold it, without its
  // line feed; or not_a_row if `line` does not hold exactly columns()
  // values, as append_line would refuse it. Changes nothing.
  // REQUIRES: the text_slack bytes after `line` can be read.
  std::size_t held_size(std::string_view line) const;

  // Appends a row of `values` if there is one per column; otherwise leaves
  // the store as it was and returns false.
  bool append_values(const std::vector<std::string>& values);

  // Appends a row whose text, without its line feed, is `n` bytes written
  // by the caller at the returned address before the next call on the store.
  // REQUIRES: the text holds columns() values, and the store keeps no
  // bounds of its own (has_value_bounds() is false).
  char* append_row_text(std::size_t n);

  // Whether some value holds a comma, so that values are found through
  // bounds kept for each of them rather than by the text.
  bool has_value_bounds() const { return has_bounds_; }

  // Asks the processor to start loading where row `r` is; changes nothing.
  // Always inlined, as is prefetch_text: a call to a function that does
  // nothing but prefetch is dropped by GCC as one without effect.
  [[gnu::always_inline]] void prefetch(std::size_t r) const {
    if (r > 0) ends_.prefetch(r - 1);
    ends_.prefetch(r);
  }

  // The value that begins at `at` in text(), and where the value after it,
  // if any, begins: found from the text alone.
  // REQUIRES: has_value_bounds() is false; `at` is where a value begins.
  // REQUIRES: also, the text_slack bytes after the value can be read, as in
  // text().
  static std::string_view value_at(const char* at, const char*& next) {
    const char* end = value_end(at);
    next = end + text_syntax::value_separator.size();
    return std::string_view(at, end - at);
  }

  // Asks the processor to start loading the text of row `r`; changes
  // nothing. Best after prefetch(r) has had time to work.
  [[gnu::always_inline]] void prefetch_text(std::size_t r) const {
    __builtin_prefetch(text_.data() + (r == 0 ? 0 : ends_[r - 1]));
  }

 private:
  // The first value mark or line feed from `at` on.
  static const char* value_end(const char* at);

  // Starts keeping the bounds of every value, from those of the text.
  void keep_value_bounds();

  std::size_t columns_;
  pod_array<char> text_;
  offset_array ends_;          // row r's text ends just after text_[ends_[r] - 1]
  offset_array value_ends_;    // with has_bounds_: where each value ends
  bool has_bounds_ = false;
};

}  // namespace natjoin

#endif  // NATJOIN_RELATION_ROW_STORE_H
