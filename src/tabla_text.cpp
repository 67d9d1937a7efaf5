#include "tabla_text.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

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
  if (!std::getline(in_, line)) {
    line.clear();
    return false;
  }
  ++line_number_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

read_status tabla_reader::read(tabla& t) {
  t.clear();
  t.name.clear();
  do {
    if (!read_line(line_)) return read_status::no_table;
  } while (line_.empty());

  attr_list attrs;
  if (!parse_header(line_, t.name, attrs)) {
    t.name.clear();
    in_.setstate(std::ios::failbit);
    return read_status::bad_header;
  }
  for (auto& [attr_name, width] : attrs) t.addattr(std::move(attr_name), width);

  const std::size_t columns = t.attrs.size();
  auto pool = std::make_shared<string_pool>();
  for (std::size_t i = 0; i < columns; ++i)
    t.attrs[i].values.clear_as_row_slice(pool, static_cast<std::uint32_t>(i),
                                         static_cast<std::uint32_t>(columns));
  while (in_.good()) {
    if (!read_line(line_)) {
      // The input ended right after a line feed: the table is complete, and
      // the stream is left at its end rather than failed.
      in_.clear(std::ios::eofbit);
      break;
    }
    if (line_.empty()) break;
    std::size_t commas = 0;
    for (const char* p = line_.data(), *end = p + line_.size();
         (p = static_cast<const char*>(std::memchr(p, ',', end - p))) != nullptr; ++p)
      ++commas;
    if (commas + 1 != columns) continue;  // a row that does not fit is dropped
    if (t.sor_num == std::numeric_limits<std::int32_t>::max()) throw std::bad_alloc();
    // The whole line goes into the table's pool in one copy; its values
    // become consecutive entries, one per column.
    const std::uint32_t first = pool->add_split(line_, ',', columns);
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

// Appends `t`'s header line to `buf`.
void append_header(std::string& buf, const tabla& t, const std::vector<attr_head>& attrs) {
  buf += t.getname();
  buf += '(';
  for (std::size_t j = 0; j < attrs.size(); ++j) {
    if (j > 0) buf += ", ";
    buf += attrs[j].name;
    if (attrs[j].width == 0) {
      buf += " int";
    } else {
      buf += " char(";
      buf += std::to_string(attrs[j].width);
      buf += ')';
    }
  }
  buf += ")\n";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const tabla& t) {
  // The rows of a joined table point at their values in random order, so
  // writing is bound by memory latency. Rows go in batches: the first pass
  // over a batch asks for every value's bookkeeping, the second for its
  // bytes, and the third copies them, so the loads of a batch overlap instead
  // of waiting one after another. The text is handed to the stream in large
  // blocks.
  const std::vector<attr_head>& attrs = t.attrs;
  const std::size_t columns = attrs.size();
  const std::size_t rows = static_cast<std::size_t>(t.sor_num);
  constexpr std::size_t block = 1 << 20;
  std::string buf;
  buf.reserve(block);
  append_header(buf, t, attrs);

  const std::size_t batch = columns == 0 ? rows : std::max<std::size_t>(1, 2048 / columns);
  std::vector<std::string_view> views(batch * columns);
  for (std::size_t first = 0; first < rows; first += batch) {
    const std::size_t n = std::min(batch, rows - first);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < columns; ++j) attrs[j].values.prefetch(first + i);
    std::size_t bytes = n;  // a line feed per row
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < columns; ++j) {
        std::string_view v = attrs[j].values[first + i];
        __builtin_prefetch(v.data());
        views[i * columns + j] = v;
        bytes += v.size() + 2;
      }
    }
    std::size_t pos = buf.size();
    buf.resize(pos + bytes);
    char* p = buf.data() + pos;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < columns; ++j) {
        if (j > 0) {
          *p++ = ',';
          *p++ = ' ';
        }
        std::string_view v = views[i * columns + j];
        std::memcpy(p, v.data(), v.size());
        p += v.size();
      }
      *p++ = '\n';
    }
    buf.resize(p - buf.data());
    if (buf.size() >= block) {
      if (!out.write(buf.data(), static_cast<std::streamsize>(buf.size()))) return out;
      buf.clear();
    }
  }
  buf += '\n';
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  return out;
}
