#ifndef NATJOIN_TABLA_H
#define NATJOIN_TABLA_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "relation/row_store.h"

// One attribute of a table: its name and its width, 0 for type int and N for
// type char(N). Two attributes are the same only if both are equal.
struct attr_head {
  std::string name;
  std::int32_t width = 0;
};

// A named relation. Values are uninterpreted byte strings; a row holds one
// value per attribute, in attribute order.
class tabla {
 public:
  // An empty table: no name (or `name`), no attributes, no rows.
  tabla();
  explicit tabla(std::string name);

  std::string getname() const;

  // One (name, width) pair per attribute, in order.
  std::vector<std::pair<std::string, int>> attributes() const;

  int getattr_num() const;
  int getsor_num() const;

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

  // The attributes, in order.
  const std::vector<attr_head>& attrs() const { return attrs_; }

  // The rows, as the text the program writes for them.
  const row_store& rows() const { return rows_; }

 private:
  friend class table_reader;
  friend void append_join_rows(const class join_chain& chain, tabla& result);

  // Removes every attribute and row.
  void clear();

  std::vector<attr_head> attrs_;
  std::int32_t attr_num = 0;
  std::int32_t sor_num = 0;
  std::string name;
  row_store rows_;
};

#endif  // NATJOIN_TABLA_H
