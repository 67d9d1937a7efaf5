#include "text/format.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace natjoin {

using namespace text_syntax;

namespace {

// Parses the width inside "char(...)": optional blanks, an optional sign and
// at least one digit, with a value in the 32-bit signed range.
bool parse_width(std::string_view text, int& width) {
  std::size_t i = 0;
  while (i < text.size() && is_width_blank(text[i])) ++i;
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
bool parse_attr(std::string_view text, std::vector<attr_head>& attrs) {
  std::size_t blank = text.find(attr_blank);
  if (blank == 0 || blank == std::string_view::npos) return false;
  std::string_view type = text.substr(blank + 1);
  int width = 0;
  if (type != int_type) {
    constexpr std::string_view open = char_type_open, close = char_type_close;
    if (type.size() <= open.size() + close.size() - 1 || !type.starts_with(open) ||
        !type.ends_with(close))
      return false;
    if (!parse_width(type.substr(open.size(), type.size() - open.size() - close.size()), width))
      return false;
  }
  attrs.push_back(attr_head{std::string(text.substr(0, blank)), width});
  return true;
}

}  // namespace

status parse_header(std::string_view line, std::uint64_t line_number, std::string& name,
                    std::vector<attr_head>& attrs) {
  const status bad = status::bad_header(line_number);
  std::size_t open = line.find(header_open);
  if (open == std::string_view::npos || line.empty() || line.back() != header_close ||
      open + 2 >= line.size())
    return bad;
  name.assign(line.substr(0, open));
  std::string_view list = line.substr(open + 1, line.size() - open - 2);
  for (std::size_t start = 0;;) {
    std::size_t comma = list.find(value_mark, start);
    std::string_view attr = list.substr(start, comma - start);
    if (!parse_attr(attr, attrs)) return bad;
    if (comma == std::string_view::npos) return status();
    if (list.substr(comma, value_separator.size()) != value_separator) return bad;
    start = comma + value_separator.size();
  }
}

namespace {

// Gives emit(piece) the pieces of the header line of a table named `name`
// with attributes `attrs`, in order; stops at the first failure emit gives
// back, and gives it back. The one place for the header's form.
template <typename Emit>
status header_pieces(std::string_view name, const std::vector<attr_head>& attrs, Emit&& emit) {
  status result = emit(name);
  auto then = [&](std::string_view piece) {
    if (result.ok()) result = emit(piece);
  };
  then(std::string_view(&header_open, 1));
  for (std::size_t j = 0; j < attrs.size(); ++j) {
    if (j > 0) then(value_separator);
    then(attrs[j].name);
    then(std::string_view(&attr_blank, 1));
    if (attrs[j].width == 0) {
      then(int_type);
    } else {
      char digits[16];
      const auto [end, error] = std::to_chars(digits, digits + sizeof digits, attrs[j].width);
      (void)error;  // 16 digits hold any 32-bit number
      then(char_type_open);
      then(std::string_view(digits, end - digits));
      then(char_type_close);
    }
  }
  then(std::string_view(&header_close, 1));
  then(std::string_view(&line_feed, 1));
  return result;
}

}  // namespace

status write_header(block_writer& out, std::string_view name, const std::vector<attr_head>& attrs) {
  return header_pieces(name, attrs, [&](std::string_view piece) { return out.append(piece); });
}

status write_relation(block_writer& out, const relation& t) {
  return write_table(out, t.name(), t.attrs(),
                     [&](block_writer& o) { return o.append(t.rows().text()); });
}

}  // namespace natjoin
