// tabla: a table with the program's own operations, a thin face over a relation and the join engine. Throws std::bad_alloc (see addsor and join); one thread at a time.
#ifndef NATJOIN_TABLA_H
#define NATJOIN_TABLA_H

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "relation/relation.h"

namespace natjoin {

// A named relation. Values are uninterpreted byte strings; a row holds one
// value per attribute, in attribute order.
class tabla {
 public:
  // An empty table: no name (or `name`), no attributes, no rows.
  tabla() = default;
  explicit tabla(std::string name) : rel_(std::move(name)) {}
  // The table that `r` holds.
  explicit tabla(relation r) : rel_(std::move(r)) {}

  std::string getname() const { return rel_.name(); }

  // One (name, width) pair per attribute, in order.
  std::vector<std::pair<std::string, int>> attributes() const;

  int getattr_num() const { return static_cast<int>(rel_.attrs().size()); }
  int getsor_num() const { return static_cast<int>(rel_.row_count()); }

  // Appends an attribute.
  // REQUIRES: the table has no rows.
  void addattr(std::string name, int width);

  // The index of the first attribute with this name and width, or -1.
  int isattr(std::string name, int width) const;

  // Appends `sor` as a row if it has exactly one value per attribute;
  // otherwise leaves the table unchanged. Throws std::bad_alloc if the table
  // already holds as many rows as a table can.
  void addsor(std::vector<std::string> sor);

  // The values of row `index` in attribute order, or an empty row if `index`
  // is not in 0 .. getsor_num() - 1.
  std::vector<std::string> getsor(int index) const;

  // Replaces this table by its natural join with `other`, named "result":
  // this table's attributes, then those of `other` that this table lacks;
  // one row per pair of rows equal in every shared attribute, this table's
  // rows outside and the rows of `other` inside, both in ascending order.
  // `other` is unchanged. Throws std::bad_alloc, leaving this table as it
  // was, if the join would hold more rows than a table can or would not fit
  // in memory.
  tabla& join(const tabla& other);

  // The relation this table is, for the engine below.
  const relation& rel() const { return rel_; }

 private:
  relation rel_;
};

// Reads the next table of `in` into `t`, never reading past its last line.
// Afterwards the stream is good only if the table's rows ended at an empty
// line; its failbit is set if no table was left, its header is not
// well-formed or it does not fit in memory, and its badbit if reading failed.
// On failure `t` is left empty.
std::istream& operator>>(std::istream& in, tabla& t);

// Writes `t` in text form to `out`: its header line, one line per row with
// the values separated by ", ", and an empty line; then flushes `out`.
std::ostream& operator<<(std::ostream& out, const tabla& t);

}  // namespace natjoin

// The table API by the names its users know: the library's own names stay
// in namespace natjoin, out of the way of a program's.
using tabla = natjoin::tabla;
using attr_head = natjoin::attr_head;

#endif  // NATJOIN_TABLA_H
