// relation: a named table of rows as the engine holds it, filled by the reader and the join and written by the writers. Throws only std::bad_alloc; one thread at a time, but for rows placed by several at once (row_store::place_row).
#ifndef NATJOIN_RELATION_RELATION_H
#define NATJOIN_RELATION_RELATION_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relation/row_store.h"

namespace natjoin {

// One attribute of a table: its name and its width, 0 for type int and N for
// type char(N). Two attributes are the same only if both are equal.
struct attr_head {
  std::string name;
  std::int32_t width = 0;

  friend bool operator==(const attr_head&, const attr_head&) = default;
};

// A named relation: attributes, and rows of one value per attribute. Values
// are uninterpreted byte strings. The row store's column count follows the
// attributes, so the two never disagree; the row count is the store's.
class relation {
 public:
  relation() = default;
  explicit relation(std::string name) : name_(std::move(name)) {}
  relation(std::string name, std::vector<attr_head> attrs)
      : name_(std::move(name)), attrs_(std::move(attrs)), rows_(attrs_.size()) {}

  const std::string& name() const { return name_; }
  const std::vector<attr_head>& attrs() const { return attrs_; }
  const row_store& rows() const { return rows_; }
  std::size_t row_count() const { return rows_.size(); }

  // Appends an attribute.
  // REQUIRES: row_count() == 0.
  void add_attr(attr_head a) {
    attrs_.push_back(std::move(a));
    rows_.set_columns(attrs_.size());
  }

  // Appends a row as row_store::append_line does; false, changing nothing,
  // if it does not hold one value per attribute.
  // REQUIRES: at least one attribute; the 16 bytes after `line` can be read.
  bool append_line(std::string_view line) { return rows_.append_line(line); }

  // Makes room for rows of `text_bytes` bytes in all (see
  // row_store::reserve); whether a line fits in it; and removes every row,
  // keeping the room: for a table whose rows come a part at a time.
  void reserve_rows(std::size_t text_bytes, std::size_t rows) { rows_.reserve(text_bytes, rows); }
  bool has_room_for_line(std::size_t line_size) const { return rows_.has_room_for_line(line_size); }
  void clear_rows() { rows_.clear(); }

  // Adds rows whose text is then written row by row, perhaps on several
  // threads at once, as row_store::add_unplaced_rows and place_row.
  void add_unplaced_rows(std::size_t text_bytes, std::size_t rows) {
    rows_.add_unplaced_rows(text_bytes, rows);
  }
  std::size_t place_row(std::string_view line, std::size_t r, std::uint64_t at, std::uint64_t limit) {
    return rows_.place_row(line, r, at, limit);
  }

  // Appends a row of `values`; false, changing nothing, unless there is one
  // per attribute.
  bool append_values(const std::vector<std::string>& values) {
    return rows_.append_values(values);
  }

  // Appends a row whose text is written by the caller, as
  // row_store::append_row_text.
  char* append_row_text(std::size_t n) { return rows_.append_row_text(n); }

 private:
  std::string name_;
  std::vector<attr_head> attrs_;
  row_store rows_;
};

}  // namespace natjoin

#endif  // NATJOIN_RELATION_RELATION_H
