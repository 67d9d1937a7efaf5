// join/join_chain: the natural join of relations taken left to right, planned once, then checked, written or built. Throws only std::bad_alloc; the plan's scratch room makes one chain unsafe from two threads at once.
#ifndef NATJOIN_JOIN_JOIN_CHAIN_H
#define NATJOIN_JOIN_JOIN_CHAIN_H

#include <memory>
#include <vector>

#include "base/memory_budget.h"
#include "base/status.h"
#include "join/size.h"
#include "relation/relation.h"

class block_writer;
struct join_plan;

// The natural join of tables taken left to right: the first joined with the
// second, that with the third, and so on. Two tables share an attribute when
// both name and width are equal; where a table names it more than once, the
// first of the left side's columns is compared, and every one of the right
// side's columns must equal it. The joined table's attributes are those of
// the first table, then each further table's attributes that the join so far
// lacks. Its rows come in the order of nested loops over the tables' rows,
// the first table outermost; none of the joins in between is ever built.
class join_chain {
 public:
  // Plans the join of `tables` and indexes them. The tables must outlive
  // the chain and stay unchanged. Throws std::bad_alloc if memory runs out.
  // REQUIRES: at least two tables.
  explicit join_chain(std::vector<const relation*> tables);
  ~join_chain();
  join_chain(join_chain&&) noexcept;
  join_chain& operator=(join_chain&&) noexcept;

  // The joined table's attributes.
  const std::vector<attr_head>& attrs() const;

  // Whether every join of the fold fits, as check_size: none, or no_memory.
  // `budget` is asked for the memory left only where a join is too large to
  // be settled without it.
  status check(last_join last, budget_source budget = memory_budget) const;

  // Writes the joined table to `out` in text form, named join_name: its
  // header line, one line per row and the empty line that closes it.
  // Returns false once `out` has failed.
  bool write_table(block_writer& out) const;

  // The joined table, named join_name.
  // REQUIRES: check(last_join::built, ...) found that it fits.
  relation build() const;

 private:
  std::unique_ptr<join_plan> plan_;
};

#endif  // NATJOIN_JOIN_JOIN_CHAIN_H
