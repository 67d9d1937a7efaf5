#include "join/join_chain.h"

#include <cassert>
#include <utility>

#include "base/machine.h"
#include "join/build.h"
#include "join/check.h"
#include "join/first_part.h"
#include "join/first_rows.h"
#include "join/parallel_write.h"
#include "join/plan.h"
#include "join/prepared_join.h"
#include "join/write.h"
#include "text/format.h"

namespace natjoin {

join_chain::join_chain(std::vector<const relation*> tables)
    : own_first_(std::make_unique<first_rows>(*tables.at(0))), first_(own_first_.get()) {
  plan_ = std::make_unique<join_plan>(std::move(tables), first_->size(), first_->longest_row());
}

join_chain::join_chain(std::vector<const relation*> tables, first_rows& first)
    : first_(&first),
      plan_(std::make_unique<join_plan>(std::move(tables), first.size(), first.longest_row())) {
  assert(plan_->layout.tables[0] == &first.header());
}

join_chain::~join_chain() = default;

const std::vector<attr_head>& join_chain::attrs() const {
  assert(plan_);
  return plan_->layout.attrs;
}

result<std::unique_ptr<checked_chain>> join_chain::check(std::uint64_t row_limit) {
  assert(plan_);
  result<std::unique_ptr<prepared_join>> checked =
      check_join(std::move(*plan_), *first_, row_limit, visited_);
  plan_.reset();
  if (!checked.ok()) return checked.failure();
  return std::make_unique<checked_chain>(std::move(checked.value()), *first_, visited_);
}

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

void checked_chain::prepare_writing(std::size_t batch_rows, std::size_t workers) {
  room_ = std::make_unique<join_write_room>(*join_, batch_rows);
  parallel_.reset();
  if (workers <= 1 || first_->held() || join_->empty()) return;
  workers = parallel_write::workers_for(*join_, *first_, workers, batch_rows, usable_memory());
  if (workers > 1) parallel_ = std::make_unique<parallel_write>(*join_, *first_, workers, batch_rows);
}

std::size_t checked_chain::workers() const { return parallel_ ? parallel_->workers() : 1; }

std::uint64_t checked_chain::rows_visited() const {
  return visited_ + (room_ ? room_->visited() : 0) + (parallel_ ? parallel_->visited() : 0);
}

status checked_chain::write_table(block_writer& out, worker_pool* pool) {
  if (!room_) prepare_writing();
  const prepared_join& p = *join_;
  return natjoin::write_table(out, join_name, p.attrs, [&](block_writer& o) {
    if (p.empty()) return status();
    if (parallel_ && pool != nullptr) return parallel_->write(*pool, o);
    // The first table's rows a part at a time, each joined in full before
    // the next is read.
    status written;
    const status read = for_each_part(*first_, *part_, [&](const relation&) {
      written = write_rows(p, *part_, *room_, o);
      return written.ok();
    });
    return read.ok() ? written : read;
  });
}

relation checked_chain::build() {
  assert(first_->held());
  part_->bind(first_->header());
  return build_relation(*join_, *part_, visited_);
}

}  // namespace natjoin
