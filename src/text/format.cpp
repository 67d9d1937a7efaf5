#include "text/format.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace {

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
bool parse_attr(std::string_view text, std::vector<attr_head>& attrs) {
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
  attrs.push_back(attr_head{std::string(text.substr(0, blank)), width});
  return true;
}

}  // namespace

bool parse_header(std::string_view line, std::string& name, std::vector<attr_head>& attrs) {
  std::size_t open = line.find('(');
  if (open == std::string_view::npos || line.empty() || line.back() != ')' || open + 2 >= line.size())
    return false;
  name.assign(line.substr(0, open));
  std::string_view list = line.substr(open + 1, line.size() - open - 2);
  for (std::size_t start = 0;;) {
    std::size_t comma = list.find(',', start);
    std::string_view attr = list.substr(start, comma - start);
    if (!parse_attr(attr, attrs)) return false;
    if (comma == std::string_view::npos) return true;
    if (list.substr(comma, value_separator.size()) != value_separator) return false;
    start = comma + value_separator.size();
  }
}

namespace {

// Gives emit(piece) the pieces of the header line of a table named `name`
// with attributes `attrs`, in order; stops where emit returns false, and
// returns whether none did. The one place for the header's form.
template <typename Emit>
bool header_pieces(std::string_view name, const std::vector<attr_head>& attrs, Emit&& emit) {
  if (!emit(name) || !emit("(")) return false;
  for (std::size_t j = 0; j < attrs.size(); ++j) {
    if (j > 0 && !emit(value_separator)) return false;
    if (!emit(attrs[j].name)) return false;
    if (attrs[j].width == 0) {
      if (!emit(" int")) return false;
    } else {
      char digits[16];
      const auto [end, error] = std::to_chars(digits, digits + sizeof digits, attrs[j].width);
      (void)error;  // 16 digits hold any 32-bit number
      if (!emit(" char(") || !emit(std::string_view(digits, end - digits)) || !emit(")"))
        return false;
    }
  }
  return emit(")\n");
}

}  // namespace

void append_header(std::string& out, std::string_view name, const std::vector<attr_head>& attrs) {
  header_pieces(name, attrs, [&](std::string_view piece) {
    out += piece;
    return true;
  });
}

bool write_header(block_writer& out, std::string_view name, const std::vector<attr_head>& attrs) {
  return header_pieces(name, attrs, [&](std::string_view piece) { return out.append(piece); });
}

bool write_relation(block_writer& out, const relation& t) {
  return write_table(out, t.name(), t.attrs(),
                     [&](block_writer& o) { return o.append(t.rows().text()); });
}
