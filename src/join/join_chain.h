// join/join_chain: the natural join of relations taken left to right, planned once, then checked, written or built. Throws only std::bad_alloc; one thread at a time per chain.
#ifndef NATJOIN_JOIN_JOIN_CHAIN_H
#define NATJOIN_JOIN_JOIN_CHAIN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/limits.h"
#include "base/status.h"
#include "relation/relation.h"

namespace natjoin {

class block_writer;
class first_part;
class first_rows;
struct join_plan;
struct join_write_room;

// The natural join of tables taken left to right: the first joined with the
// second, that with the third, and so on. Two tables share an attribute when
// both name and width are equal; where a table names it more than once, the
// first of the left side's columns is compared, and every one of the right
// side's columns must equal it. The joined table's attributes are those of
// the first table, then each further table's attributes that the join so far
// lacks. Its rows come in the order of nested loops over the tables' rows,
// the first table outermost; none of the joins in between is ever built.
//
// Once checked, the rows that cannot reach the result are dropped (see
// join/reduce.h), so that where each table's key comes from one earlier
// table, joining costs what the result holds, not what the joins in between
// would.
//
// The first table's rows may be read again from the input for each pass
// that needs them (see join/first_rows.h): then only the later tables are
// held.
class join_chain {
 public:
  // Plans the join of `tables` and indexes them. The tables must outlive
  // the chain and stay unchanged. Throws std::bad_alloc if memory runs out.
  // REQUIRES: at least two tables.
  explicit join_chain(std::vector<const relation*> tables);

  // The same, but with the first table's rows coming from `first`, a part
  // at a time: tables[0] is first.header(). `first` must outlive the chain.
  // Throws std::bad_alloc.
  // REQUIRES: at least two tables.
  join_chain(std::vector<const relation*> tables, first_rows& first);
  ~join_chain();
  join_chain(join_chain&&) noexcept;
  join_chain& operator=(join_chain&&) noexcept;

  // The joined table's attributes.
  const std::vector<attr_head>& attrs() const;

  // Whether every join of the fold (the first two tables, that with the
  // third, and so on, rows that later tables leave without a match included)
  // has at most `row_limit` rows, as check_size: none, or no_memory
  // (read_failed where the first table's rows cannot be read again). Where
  // they do, drops the rows that reach no joined row, ready for writing or
  // building; call it once, before them.
  // REQUIRES: row_limit < 2^32.
  status check(std::uint64_t row_limit = max_rows);

  // How many rows of the tables the check and the joining have taken one
  // by one so far: the work a chain does beyond what its groups' sizes
  // tell, which a check or a join done from those sizes, or that finds
  // nothing to join, does not add to.
  std::uint64_t rows_visited() const;

  // The plan, for joining parts of the first table apart, each bound in a
  // first_part and written in a join_write_room of its own (see
  // join/first_part.h and join/write.h), as threads may: it is only read
  // then.
  // REQUIRES: check() found that the join fits.
  const join_plan& plan() const;

  // Makes all the room write_table needs, so that writing allocates
  // nothing. Throws std::bad_alloc.
  // REQUIRES: check() found that the join fits.
  void prepare_writing();

  // The same, with room for at most `batch_rows` rows to a level of the join
  // at a time, where its rows are found a batch and a level at a time (see
  // join/level_batches.h); the bytes written are the same for any size.
  // REQUIRES: as above; batch_rows >= 1.
  void prepare_writing(std::size_t batch_rows);

  // Writes the joined table to `out` in text form, named join_name: its
  // header line, one line per row and the empty line that closes it.
  // Stops at once, giving back write_failed, once `out` has failed, or
  // read_failed where the first table's rows cannot be read again.
  // Allocates nothing after prepare_writing(); without it, it makes the
  // room first.
  status write_table(block_writer& out);

  // The joined table, named join_name.
  // REQUIRES: check() found that it fits; the first table is held.
  relation build();

 private:
  std::unique_ptr<first_rows> own_first_;  // where the first table is held
  first_rows* first_;
  std::unique_ptr<join_plan> plan_;
  std::unique_ptr<first_part> part_;       // the first table's rows at hand
  std::unique_ptr<join_write_room> room_;  // made by prepare_writing()
  std::uint64_t visited_ = 0;              // by the check and the building
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_JOIN_CHAIN_H
