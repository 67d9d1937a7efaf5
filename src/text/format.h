#ifndef NATJOIN_TABLE_HEADER_H
#define NATJOIN_TABLE_HEADER_H

#include <string>
#include <string_view>
#include <vector>

#include "tabla.h"

// Parses a table's header line "name(attr type, attr type, ...)": the name
// is everything before the first "(" and may hold commas; attributes are
// separated by ", "; an attribute is a name without blanks, one blank and a
// type; a type is "int" or "char(N)", N a 32-bit number that may have
// leading blanks and a sign ("char(0)" is the same as "int"); and ")" ends
// the line. Returns false, with `name` and `attrs` unspecified, if `line`
// is not such a header.
bool parse_header(std::string_view line, std::string& name, std::vector<attr_head>& attrs);

#endif  // NATJOIN_TABLE_HEADER_H
