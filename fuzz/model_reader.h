// The text form of tables read the plainest way, for the fuzz targets to
// hold the program's reader against: the input cut into lines at each line
// feed, each header taken apart by the rules of natjoin(1), each row split
// at its commas. It shares no code with the program (nothing of src/), so
// that a reader that misreads, however consistently with its writer, is
// told from it. Slow and simple on purpose.
#ifndef NATJOIN_FUZZ_MODEL_READER_H
#define NATJOIN_FUZZ_MODEL_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace model {

struct table {
  std::string name;
  std::vector<std::pair<std::string, int>> attrs;  // name and width, 0 for int
  std::vector<std::vector<std::string>> rows;
};

// What a reader makes of an input: its title (where it has one), its
// tables up to the end or up to a line that should have been a header and
// is not, and that line's number (from 1), 0 where there is none.
struct document {
  std::string title;
  std::vector<table> tables;
  std::uint64_t bad_header_line = 0;
};

// The lines of `text`, each up to a line feed or the end of the text, with
// one carriage return at its end dropped. A final line feed ends the last
// line; it does not begin another.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // whether a line has begun
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  for (std::string& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  return lines;
}

// `text` cut at every `mark`: one more piece than there are marks.
inline std::vector<std::string> split(const std::string& text, char mark) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == mark)
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

// The width in "char(WIDTH)": blanks as atoi skips them, a sign or none,
// then digits only, at least one, the number in the 32-bit signed range.
inline bool width_of(const std::string& text, int& width) {
  std::size_t i = 0;
  while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos)
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits = text.substr(i);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  if (digits.size() > 10) return false;
  const long long value = std::stoll(digits);
  if (value > (negative ? 2147483648LL : 2147483647LL)) return false;
  width = static_cast<int>(negative ? -value : value);
  return true;
}

// One attribute, "NAME TYPE": a name without blanks, one blank, and "int"
// or "char(WIDTH)"; "char(0)" is int.
inline bool attr_of(const std::string& text, std::pair<std::string, int>& attr) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos || blank == 0) return false;
  attr.first = text.substr(0, blank);
  const std::string type = text.substr(blank + 1);
  attr.second = 0;
  if (type == "int") return true;
  const std::string open = "char(";
  if (type.size() < open.size() + 1 || type.compare(0, open.size(), open) != 0 ||
      type.back() != ')')
    return false;
  return width_of(type.substr(open.size(), type.size() - open.size() - 1), attr.second);
}

// A header line, "NAME(ATTR, ATTR, ...)": the name everything before the
// first "(", the line's last byte ")", at least one attribute, and ", "
// between two of them.
inline bool header_of(const std::string& line, table& t) {
  const std::size_t open = line.find('(');
  if (open == std::string::npos || line.empty() || line.back() != ')' || open + 2 >= line.size())
    return false;
  t.name = line.substr(0, open);
  const std::vector<std::string> pieces = split(line.substr(open + 1, line.size() - open - 2), ',');
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    std::string piece = pieces[k];
    if (k > 0) {
      if (piece.empty() || piece[0] != ' ') return false;
      piece.erase(0, 1);
    }
    std::pair<std::string, int> attr;
    if (!attr_of(piece, attr)) return false;
    t.attrs.push_back(attr);
  }
  return true;
}

// The input `text` as natjoin reads it: a title line where `titled`, then
// tables, each a header after any empty lines, then its rows up to an
// empty line or the end. A row of more or fewer values than the table has
// attributes is dropped.
inline document read(std::string_view text, bool titled) {
  const std::vector<std::string> lines = lines_of(text);
  document d;
  std::size_t at = 0;
  if (titled && at < lines.size()) d.title = lines[at++];
  for (;;) {
    while (at < lines.size() && lines[at].empty()) ++at;
    if (at == lines.size()) return d;
    table t;
    if (!header_of(lines[at], t)) {
      d.bad_header_line = at + 1;
      return d;
    }
    for (++at; at < lines.size() && !lines[at].empty(); ++at) {
      std::vector<std::string> values = split(lines[at], ',');
      if (values.size() == t.attrs.size()) t.rows.push_back(std::move(values));
    }
    d.tables.push_back(std::move(t));
  }
}

}  // namespace model

#endif  // NATJOIN_FUZZ_MODEL_READER_H
