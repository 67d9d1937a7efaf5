#ifndef NATJOIN_TABLA_H
#define NATJOIN_TABLA_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "string_column.h"

// One column of a table: the attribute's name, its width (0 for type int, N
// for type char(N)) and the column's values, one per row.
struct attr_head {
  std::string name;
  std::int32_t width = 0;
  string_column values;
};

// A named relation held column by column. Values are uninterpreted byte
// strings; an attribute is identified by its name and width together.
// Every column always holds exactly getsor_num() values.
class tabla {
 public:
  // An empty table: no name (or `name`), no attributes, no rows.
  tabla();
  explicit tabla(std::string name);

  tabla(const tabla&) = default;
  tabla(tabla&&) noexcept = default;

  // Makes this table a copy of `src`: its name, attributes and rows.
  tabla& operator=(const tabla& src);
  tabla& operator=(tabla&& src) noexcept = default;

  std::string getname() const;

  // One (name, width) pair per column, in column order.
  std::vector<std::pair<std::string, int>> attributes() const;

  int getattr_num() const;
  int getsor_num() const;

  // Appends a column without values. Only for a table that has no rows yet.
  void addattr(std::string name, int width);

  // The index of the first column with this name and width, or -1.
  int isattr(std::string name, int width) const;

  // Appends `sor` as a row if it has exactly one value per column; otherwise
  // leaves the table unchanged.
  void addsor(std::vector<std::string> sor);

  // The values of row `index` in column order, or an empty row if `index` is
  // not in 0 .. getsor_num() - 1.
  std::vector<std::string> getsor(int index) const;

  // Replaces this table by its natural join with `other`, named "result":
  // this table's columns, then the columns of `other` that this table lacks;
  // one row per matching pair of rows, this table's rows outside and the
  // rows of `other` inside, both in ascending order. `other` is unchanged.
  tabla& join(const tabla& other);

 private:
  friend class tabla_reader;
  friend std::ostream& operator<<(std::ostream& out, const tabla& t);
  friend class join_writer;

  void clear();

  std::vector<attr_head> attrs;
  std::int32_t attr_num = 0;
  std::int32_t sor_num = 0;
  std::string name;
};

#endif  // NATJOIN_TABLA_H
