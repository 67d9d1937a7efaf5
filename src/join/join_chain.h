// join/join_chain: the natural join of relations taken left to right through its phases: planned, then checked, then written or built. Throws only std::bad_alloc; one thread at a time per chain.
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
class checked_chain;
class part_workers;
class worker_pool;
class first_part;
class first_rows;
class prepared_join;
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
// A join_chain is the join planned, its later tables indexed (see
// join/plan.h); check() gives the join checked (a checked_chain), the one
// kind that can be written or built, with the rows that cannot reach the
// result dropped, so that where each table's key comes from one earlier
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
  // at a time: tables[0] is first.header(); and the later tables indexed on
  // the workers of `pool`, where one is given. `first` must outlive the
  // chain. Throws std::bad_alloc.
  // REQUIRES: at least two tables.
  join_chain(std::vector<const relation*> tables, first_rows& first, worker_pool* pool = nullptr);
  ~join_chain();

  // The joined table's attributes.
  // REQUIRES: not checked yet.
  const std::vector<attr_head>& attrs() const;

  // The join checked: every join of the fold (the first two tables, that
  // with the third, and so on, rows that later tables leave without a match
  // included) has at most `row_limit` rows, or the failure: no_memory, or
  // read_failed where the first table's rows cannot be read again (see
  // join/check.h). It takes the plan over, and this chain, which must
  // outlive it, keeps only the first table's rows and the count of rows
  // visited. Throws std::bad_alloc.
  // REQUIRES: not checked before; row_limit < 2^32.
  result<std::unique_ptr<checked_chain>> check(std::uint64_t row_limit = max_rows);

  // How many rows of the tables the check has taken one by one: the work it
  // does beyond what its groups' sizes tell, which a check done from those
  // sizes, or that finds nothing to join, does not add to.
  std::uint64_t rows_visited() const { return visited_; }

 private:
  std::unique_ptr<first_rows> own_first_;  // where the first table is held
  first_rows* first_;
  std::unique_ptr<join_plan> plan_;        // until checked
  worker_pool* pool_ = nullptr;            // what the plan and the check run on
  std::uint64_t visited_ = 0;
};

// A join that its check found to fit, prepared for writing or building.
class checked_chain {
 public:
  checked_chain(std::unique_ptr<prepared_join> join, first_rows& first, std::uint64_t visited);
  ~checked_chain();

  // The prepared join, for joining parts of the first table apart, each
  // bound in a first_part and written in a join_write_room of its own (see
  // join/first_part.h and join/write.h), as threads may: it is only read.
  const prepared_join& prepared() const { return *join_; }

  // How many rows of the tables the check and the joining have taken one by
  // one so far.
  std::uint64_t rows_visited() const;

  // Makes all the room write_table needs, with room for at most
  // `batch_rows` rows to a level of the join at a time where its rows are
  // found a batch and a level at a time (see join/level_batches.h; the
  // bytes written are the same for any size), so that writing allocates
  // nothing: for `workers` workers to write on at once (see
  // join/part_workers.h). Throws std::bad_alloc.
  // REQUIRES: batch_rows >= 1; workers >= 1.
  void prepare_writing(std::size_t batch_rows, std::size_t workers = 1);
  void prepare_writing();

  // About the room prepare_writing makes for each worker.
  std::uint64_t room_per_worker(std::size_t batch_rows) const;

  // Writes the joined table to `out` in text form, named join_name: its
  // header line, one line per row and the empty line that closes it; its
  // rows on the workers of `pool`, each part of the first table made rows
  // in `parts`, where both are given. The bytes are the same however many
  // workers write them. Stops at once, giving back write_failed, once
  // `out` has failed, or read_failed where the first table's rows cannot
  // be read again; the first of them in the output's order. Allocates
  // nothing after prepare_writing(); without it, it makes the room first.
  // REQUIRES: where a pool is given, prepare_writing made room for as many
  // workers as `parts` has, over this chain's first table.
  status write_table(block_writer& out, worker_pool* pool = nullptr, part_workers* parts = nullptr);

  // The joined table, named join_name.
  // REQUIRES: the first table is held.
  relation build();

 private:
  std::unique_ptr<prepared_join> join_;
  first_rows* first_;
  // What a worker binds a part of the first table in and joins it in.
  struct worker_room;

  std::unique_ptr<first_part> part_;       // the first table's rows at hand
  std::unique_ptr<join_write_room> room_;  // made by prepare_writing()
  std::vector<std::unique_ptr<worker_room>> workers_;  // one for each worker past the first
  std::uint64_t visited_;                  // by the check and the building
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_JOIN_CHAIN_H
