// base/text_syntax: the constants of the program's text form of tables, in one leaf header that the reader, the writers and the row store share. Throws nothing; safe from any thread.
#ifndef NATJOIN_BASE_TEXT_SYNTAX_H
#define NATJOIN_BASE_TEXT_SYNTAX_H

#include <string_view>

namespace natjoin {

namespace text_syntax {

// What goes between two values of a row, and two attributes of a header,
// in the text the program writes. A row is read with bare commas between
// its values (value_mark), so a row written and read back has a blank at
// the start of every value but the first.
inline constexpr std::string_view value_separator = ", ";
inline constexpr char value_mark = ',';

// A header line: the table's name up to header_open, attributes each a
// name, attr_blank and a type, and header_close as the line's last byte.
inline constexpr char header_open = '(';
inline constexpr char header_close = ')';
inline constexpr char attr_blank = ' ';

// The types: int_type, or char_type_open, a width and char_type_close.
inline constexpr std::string_view int_type = "int";
inline constexpr std::string_view char_type_open = "char(";
inline constexpr std::string_view char_type_close = ")";

// The blanks that may come before a width, the ones the standard atoi
// skips.
inline constexpr bool is_width_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A line ends at line_feed; a carriage_return before it belongs to the
// line end, so that CR LF input reads like LF input.
inline constexpr char line_feed = '\n';
inline constexpr char carriage_return = '\r';

}  // namespace text_syntax

}  // namespace natjoin

#endif  // NATJOIN_BASE_TEXT_SYNTAX_H
