/*
 * Carries a natural join through its phases, each phase taking the last one's data over. A
 * join_chain owns the plan until check() moves it into a prepared join held by a checked_chain,
 * which then writes the result as text or builds it as a relation. Both borrow the same
 * first_rows, so the chain must outlive what check() returns. Writing binds one part of the first
 * table at a time and joins it in room made beforehand.
 */
#include "join/join_chain.h"

#include <cassert>
#include <string_view>
#include <utility>

#include "base/machine.h"
#include "join/build.h"
#include "join/check.h"
#include "join/first_part.h"
#include "join/first_rows.h"
#include "join/part_workers.h"
#include "join/plan.h"
#include "join/prepared_join.h"
#include "join/write.h"
#include "text/format.h"

namespace natjoin {

// The initializers read tables before the body moves it into the plan; an empty list throws from
// at().
join_chain::join_chain(std::vector<const relation*> tables)
    : own_first_(std::make_unique<first_rows>(*tables.at(0))), first_(own_first_.get()) {
  plan_ = std::make_unique<join_plan>(std::move(tables), first_->size(), first_->longest_row());
}

join_chain::join_chain(std::vector<const relation*> tables, first_rows& first, worker_pool* pool)
    : first_(&first),
      plan_(std::make_unique<join_plan>(std::move(tables), first.size(), first.longest_row(), pool)),
      pool_(pool) {
  assert(plan_->layout.tables[0] == &first.header());
}

// Defined here, where the types that the unique_ptr members delete are complete.
join_chain::~join_chain() = default;

const std::vector<attr_head>& join_chain::attrs() const {
  assert(plan_);
  return plan_->layout.attrs;
}

result<std::unique_ptr<checked_chain>> join_chain::check(std::uint64_t row_limit) {
  assert(plan_);
  result<std::unique_ptr<prepared_join>> checked =
      check_join(std::move(*plan_), *first_, row_limit, visited_, pool_);
  // The plan has been moved from, so it goes even when the check failed: a second check() or
  // attrs() then trips its assertion.
  plan_.reset();
  if (!checked.ok()) return checked.failure();
  return std::make_unique<checked_chain>(std::move(checked.value()), *first_, visited_);
}

// part_ is built from *join_, so join_ must stay declared before it.
checked_chain::checked_chain(std::unique_ptr<prepared_join> join, first_rows& first,
                             std::uint64_t visited)
    : join_(std::move(join)),
      first_(&first),
      part_(std::make_unique<first_part>(*join_, first.most_part_rows())),
      visited_(visited) {
  assert(join_->final());
}

checked_chain::~checked_chain() = default;

void checked_chain::prepare_writing() { prepare_writing(level_batch_rows); }

struct checked_chain::worker_room {
  worker_room(const prepared_join& p, const first_rows& first, std::size_t batch_rows)
      : bound(p, first.most_part_rows()), room(p, batch_rows) {}
  first_part bound;
  join_write_room room;
};

void checked_chain::prepare_writing(std::size_t batch_rows, std::size_t workers) {
  room_ = std::make_unique<join_write_room>(*join_, batch_rows);
  workers_.clear();
  // Worker 0 uses part_ and room_, so 4 workers need 3 more rooms, worker w's at workers_[w - 1].
  for (std::size_t w = 1; w < workers; ++w)
    workers_.push_back(std::make_unique<worker_room>(*join_, *first_, batch_rows));
}

std::uint64_t checked_chain::room_per_worker(std::size_t batch_rows) const {
  // A part's groups in each level and whether each row is live, and each
  // level's batch of entries with their slices.
  const std::size_t levels = join_->tables.size();
  // With 3 levels, 999 rows in the largest part, batches of 256 and 2 pieces of 16 bytes each:
  // 1000 * 13 + 256 * 3 * 96 = 86728 bytes.
  return (first_->most_part_rows() + 1) * (sizeof(std::uint32_t) * levels + 1) +
         batch_rows * levels * (64 + sizeof(std::string_view) * join_->most_pieces);
}

std::uint64_t checked_chain::rows_visited() const {
  std::uint64_t all = visited_ + (room_ ? room_->visited() : 0);
  for (const auto& w : workers_) all += w->room.visited();
  return all;
}

status checked_chain::write_table(block_writer& out, worker_pool* pool, part_workers* parts) {
  if (!room_) prepare_writing();
  const prepared_join& p = *join_;
  return natjoin::write_table(out, join_name, p.attrs, [&](block_writer& o) {
    if (p.empty()) return status();
    if (pool != nullptr && parts != nullptr) {
      assert(parts->size() <= workers_.size() + 1);
      return parts->write(*pool, o, [&](std::size_t w, const relation& rows, block_writer& to) {
        first_part& bound = w == 0 ? *part_ : workers_[w - 1]->bound;
        join_write_room& room = w == 0 ? *room_ : workers_[w - 1]->room;
        bound.bind(rows);
        return write_rows(p, bound, room, to);
      });
    }
    // The first table's rows a part at a time, each joined in full before
    // the next is read.
    status written;
    // Returning false stops the reading; the write's own failure is kept in written, as read tells
    // only of the reading.
    const status read = for_each_part(*first_, *part_, [&](const relation&) {
      written = write_rows(p, *part_, *room_, o);
      return written.ok();
    });
    return read.ok() ? written : read;
  });
}

relation checked_chain::build() {
  assert(first_->held());
  // A held first table is bound whole, as a single part.
  part_->bind(first_->header());
  return build_relation(*join_, *part_, visited_);
}

}  // namespace natjoin
