#include "tabla_text.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "memory_budget.h"
#include "row_matcher.h"

namespace {

using attr_list = std::vector<std::pair<std::string, int>>;

// The blanks the standard atoi skips before a number.
bool is_atoi_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Parses the width inside "char(...)": optional blanks, an optional sign and
// at least one digit, with a value in the 32-bit signed range.
bool parse_width(std::string_view text, int& width) {
  std::size_t i = 0;
  while (i < text.size() && is_atoi_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return false;
  width = static_cast<int>(value);
  return true;
}

// Parses one attribute: a name without blanks, one blank and a type.
bool parse_attr(std::string_view text, attr_list& attrs) {
  std::size_t blank = text.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return false;
  std::string_view type = text.substr(blank + 1);
  int width = 0;
  if (type != "int") {
    constexpr std::string_view open = "char(";
    if (type.size() <= open.size() || type.substr(0, open.size()) != open ||
        type.back() != ')')
      return false;
    if (!parse_width(type.substr(open.size(), type.size() - open.size() - 1), width))
      return false;
  }
  attrs.emplace_back(std::string(text.substr(0, blank)), width);
  return true;
}

// Parses a header line "name(attr type, attr type, ...)". The name is all
// before the first "(" and may hold commas; ")" must end the line.
bool parse_header(std::string_view line, std::string& name, attr_list& attrs) {
  std::size_t open = line.find('(');
  if (open == std::string_view::npos || line.back() != ')' || open + 2 >= line.size())
    return false;
  name.assign(line.substr(0, open));
  std::string_view list = line.substr(open + 1, line.size() - open - 2);
  for (std::size_t start = 0;;) {
    std::size_t comma = list.find(',', start);
    std::string_view attr = list.substr(start, comma - start);
    if (!parse_attr(attr, attrs)) return false;
    if (comma == std::string_view::npos) return true;
    if (comma + 1 >= list.size() || list[comma + 1] != ' ') return false;
    start = comma + 2;
  }
}

}  // namespace

bool tabla_reader::read_line(std::string& line) {
  if (error_ != read_status::ok) {
    line.clear();
    return false;
  }
  // getline turns whatever stops it into badbit; with badbit in the stream's
  // exception mask it lets that out instead, so that a failed read and a
  // line too long for memory can be told apart, and neither from the end.
  const std::ios::iostate mask = in_.exceptions();
  const bool add_badbit = !(mask & std::ios::badbit);
  bool got = false;
  try {
    if (add_badbit) in_.exceptions(mask | std::ios::badbit);  // throws if already bad
    got = static_cast<bool>(std::getline(in_, line));
  } catch (const std::bad_alloc&) {
    error_ = read_status::no_memory;
  } catch (const std::exception&) {
    error_ = read_status::read_error;
  }
  if (add_badbit) in_.exceptions(mask);
  if (!got) {
    std::string().swap(line);
    return false;
  }
  ++line_number_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool tabla_reader::more_tables() {
  while (!header_waiting_ && in_.good()) {
    if (!read_line(line_)) break;
    header_waiting_ = !line_.empty();
  }
  return header_waiting_;
}

read_status tabla_reader::read(tabla& t) {
  t.clear();
  t.name.clear();
  read_status status;
  try {
    status = read_table(t);
  } catch (const std::bad_alloc&) {
    status = error_ = read_status::no_memory;
  }
  if (status != read_status::ok) {
    t.clear();
    t.name.clear();
    in_.setstate(std::ios::failbit);
  }
  return status;
}

read_status tabla_reader::read_table(tabla& t) {
  if (!more_tables()) return error_ != read_status::ok ? error_ : read_status::no_table;
  header_waiting_ = false;

  attr_list attrs;
  if (!parse_header(line_, t.name, attrs)) return read_status::bad_header;
  for (auto& [attr_name, width] : attrs) t.addattr(std::move(attr_name), width);

  const std::size_t columns = t.attrs.size();
  auto pool = std::make_shared<string_pool>();
  for (std::size_t i = 0; i < columns; ++i)
    t.attrs[i].values.clear_as_row_slice(pool, static_cast<std::uint32_t>(i),
                                         static_cast<std::uint32_t>(columns));
  while (in_.good()) {
    if (!read_line(line_)) {
      if (error_ != read_status::ok) return error_;
      // The input ended right after a line feed: the table is complete, and
      // the stream is left at its end rather than failed.
      in_.clear(std::ios::eofbit);
      break;
    }
    if (line_.empty()) break;
    if (t.sor_num == std::numeric_limits<std::int32_t>::max()) throw std::bad_alloc();
    // The whole line goes into the table's pool in one copy; its values
    // become consecutive entries, one per column.
    const std::uint32_t first = pool->add_split(line_, ',', columns);
    if (first == string_pool::no_entry) continue;  // a row that does not fit is dropped
    for (std::size_t i = 0; i < columns; ++i) t.attrs[i].values.push_back_entry(first + i);
    ++t.sor_num;
  }
  return read_status::ok;
}

std::istream& operator>>(std::istream& in, tabla& t) {
  tabla_reader reader(in);
  reader.read(t);
  return in;
}

namespace {

// Writes a table's text to a stream, in large blocks. The rows come in
// batches of row numbers: a row's columns before `split` are read at its
// number in `first`, the others at its number in `second`, so the rows of a
// join can be written straight from the two tables.
class row_writer {
 public:
  row_writer(std::ostream& out, std::vector<const attr_head*> columns, std::size_t split)
      : out_(out),
        columns_(std::move(columns)),
        split_(split),
        batch_(columns_.empty() ? 2048 : std::max<std::size_t>(1, 2048 / columns_.size())),
        views_(batch_ * columns_.size()) {}

  // The most rows one call of `rows` takes.
  std::size_t batch() const { return batch_; }

  void header(std::string_view name) {
    buf_ += name;
    buf_ += '(';
    for (std::size_t j = 0; j < columns_.size(); ++j) {
      if (j > 0) buf_ += ", ";
      buf_ += columns_[j]->name;
      if (columns_[j]->width == 0) {
        buf_ += " int";
      } else {
        buf_ += " char(";
        buf_ += std::to_string(columns_[j]->width);
        buf_ += ')';
      }
    }
    buf_ += ")\n";
  }

  // Writes `n` rows, n <= batch(); false once the stream has failed.
  bool rows(const std::uint32_t* first, const std::uint32_t* second, std::size_t n) {
    // The rows of a joined table point at their values in random order, so
    // writing is bound by memory latency. The first pass over a batch asks
    // for every value's bookkeeping, the second for its bytes, and the third
    // copies them, so that the loads of a batch overlap instead of waiting
    // one after another. A row whose left part repeats the row before (a
    // left row with several matches) copies that part from the text just
    // written instead of looking its values up again.
    const std::size_t columns = columns_.size();
    auto repeats_left = [&](std::size_t i) {
      return i > 0 && split_ > 0 && first[i] == first[i - 1];
    };
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t from = repeats_left(i) ? split_ : 0;
      for (std::size_t j = from; j < columns; ++j)
        columns_[j]->values.prefetch(j < split_ ? first[i] : second[i]);
    }
    std::size_t bytes = n;  // a line feed per row
    std::size_t left_bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t j = 0;
      if (repeats_left(i)) {
        bytes += left_bytes;
        j = split_;
      } else {
        left_bytes = 0;
      }
      for (; j < columns; ++j) {
        std::string_view v = columns_[j]->values[j < split_ ? first[i] : second[i]];
        __builtin_prefetch(v.data());
        views_[i * columns + j] = v;
        bytes += v.size() + 2;
        if (j < split_) left_bytes += v.size() + 2;
      }
    }
    std::size_t pos = buf_.size();
    buf_.resize(pos + bytes);
    char* p = buf_.data() + pos;
    const char* left_text = nullptr;
    std::size_t left_size = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t j = 0;
      if (repeats_left(i)) {
        std::memcpy(p, left_text, left_size);
        left_text = p;
        p += left_size;
        j = split_;
      }
      const char* row_start = p;
      for (; j < columns; ++j) {
        if (j > 0) {
          *p++ = ',';
          *p++ = ' ';
        }
        std::string_view v = views_[i * columns + j];
        std::memcpy(p, v.data(), v.size());
        p += v.size();
        if (j + 1 == split_) {
          left_text = row_start;
          left_size = p - row_start;
        }
      }
      *p++ = '\n';
    }
    buf_.resize(p - buf_.data());
    if (buf_.size() >= block) {
      if (!out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()))) return false;
      buf_.clear();
    }
    return true;
  }

  // Writes the empty line that closes the table and everything still held.
  std::ostream& finish() {
    buf_ += '\n';
    return out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  }

 private:
  static constexpr std::size_t block = 1 << 20;

  std::ostream& out_;
  std::vector<const attr_head*> columns_;
  std::size_t split_;
  std::size_t batch_;
  std::vector<std::string_view> views_;
  std::string buf_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const tabla& t) {
  std::vector<const attr_head*> columns;
  for (const attr_head& a : t.attrs) columns.push_back(&a);
  row_writer writer(out, std::move(columns), t.attrs.size());
  writer.header(t.name);
  std::vector<std::uint32_t> numbers(writer.batch());
  const std::size_t rows = static_cast<std::size_t>(t.sor_num);
  for (std::size_t first = 0; first < rows; first += writer.batch()) {
    const std::size_t n = std::min(writer.batch(), rows - first);
    for (std::size_t i = 0; i < n; ++i) numbers[i] = static_cast<std::uint32_t>(first + i);
    if (!writer.rows(numbers.data(), numbers.data(), n)) return out;
  }
  return writer.finish();
}

namespace {

// The columns of the join of `left` and `right`: the left ones, then the
// right ones the plan adds.
std::vector<const attr_head*> join_columns(const std::vector<attr_head>& left,
                                           const std::vector<attr_head>& right,
                                           const join_plan& plan) {
  std::vector<const attr_head*> columns;
  for (const attr_head& a : left) columns.push_back(&a);
  for (std::size_t i : plan.added) columns.push_back(&right[i]);
  return columns;
}

}  // namespace

join_writer::join_writer(const tabla& left, const tabla& right)
    : join_writer(left, right, plan_join(left.attrs, right.attrs)) {}

join_writer::join_writer(const tabla& left, const tabla& right, const join_plan& plan)
    : left_(left),
      columns_(join_columns(left.attrs, right.attrs, plan)),
      matcher_(left.attrs, left.sor_num, right.attrs, right.sor_num, plan.common) {
  // The same limits as for a join that is built, so that the run ends the
  // same way whichever join is last.
  reserve_rows(matcher_.size(), 4 * columns_.size());
}

std::ostream& join_writer::write(std::ostream& out) {
  assert(!written_);
  written_ = true;
  row_writer writer(out, std::move(columns_), left_.attrs.size());
  writer.header("result");
  std::vector<std::uint32_t> left_rows(writer.batch()), right_rows(writer.batch());
  while (std::size_t n = matcher_.next(left_rows.data(), right_rows.data(), writer.batch()))
    if (!writer.rows(left_rows.data(), right_rows.data(), n)) return out;
  return writer.finish();
}

std::ostream& write_join(std::ostream& out, const tabla& left, const tabla& right) {
  return join_writer(left, right).write(out);
}
