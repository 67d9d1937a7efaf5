// text/format: the rules of the text form of tables: the header line, read and written, the layout of a whole table, and the joined table's name. Throws only std::bad_alloc; one thread at a time.
#ifndef NATJOIN_TEXT_FORMAT_H
#define NATJOIN_TEXT_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "relation/relation.h"
#include "text/writer.h"

namespace natjoin {

// The name of a joined table.
inline constexpr std::string_view join_name = "result";

// Parses a table's header line "name(attr type, attr type, ...)", line
// `line_number` of the input: the name is everything before the first "("
// and may hold commas; attributes are separated by value_separator; an
// attribute is a name without blanks, one blank and a type; a type is
// "int" or "char(N)", N a 32-bit number that may have leading blanks and a
// sign ("char(0)" is the same as "int"); and ")" ends the line. Gives back
// bad_header with `line_number`, `name` and `attrs` then unspecified, if
// `line` is not such a header. (See base/text_syntax.h for the symbols.)
status parse_header(std::string_view line, std::uint64_t line_number, std::string& name,
                    std::vector<attr_head>& attrs);

// Writes the header line of a table named `name` with attributes `attrs`,
// "name(a int, b char(3))" and a line feed, to `out`, piece by piece: it
// allocates nothing. The sink's failure once it has failed.
status write_header(block_writer& out, std::string_view name, const std::vector<attr_head>& attrs);

// Writes a table in text form: its header line, then its rows, one line
// each, written by write_rows(out), which gives back the first failure;
// then the empty line that closes the table. Gives back the first failure.
// Allocates nothing but what write_rows does.
template <typename WriteRows>
status write_table(block_writer& out, std::string_view name, const std::vector<attr_head>& attrs,
                   WriteRows&& write_rows) {
  status result = write_header(out, name, attrs);
  if (result.ok()) result = write_rows(out);
  if (result.ok()) result = out.append("\n");
  return result;
}

// Writes `t` in text form, as write_table above.
status write_relation(block_writer& out, const relation& t);

}  // namespace natjoin

#endif  // NATJOIN_TEXT_FORMAT_H
