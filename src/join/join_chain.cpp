/*
 * Ties the steps of a join together, leaving the work of each to the plan, the parts of the first
 * table and the writing room. Both constructors plan the join at once; check() then measures it
 * and thins the plan's rows, and only after that may write_table() or build() run. Writing goes
 * through the first table a part at a time, while building needs it held whole.
 */
#include "join/join_chain.h"

#include <cassert>
#include <utility>

#include "join/build.h"
#include "join/first_part.h"
#include "join/first_rows.h"
#include "join/plan.h"
#include "join/reduce.h"
#include "join/size.h"
#include "join/write.h"
#include "text/format.h"

namespace natjoin {

join_chain::join_chain(std::vector<const relation*> tables)
    : own_first_(std::make_unique<first_rows>(*tables.at(0))), first_(own_first_.get()) {
  plan_ = std::make_unique<join_plan>(std::move(tables), first_->size(), first_->longest_row());
  part_ = std::make_unique<first_part>(*plan_, first_->most_part_rows());
}

join_chain::join_chain(std::vector<const relation*> tables, first_rows& first)
    : first_(&first),
      plan_(std::make_unique<join_plan>(std::move(tables), first.size(), first.longest_row())) {
  assert(plan_->tables[0] == &first.header());
  part_ = std::make_unique<first_part>(*plan_, first_->most_part_rows());
}

join_chain::~join_chain() = default;
// first_ may point at the object own_first_ owns; that object stays where it is on the heap, so
// the pointer holds after a move.
join_chain::join_chain(join_chain&&) noexcept = default;
join_chain& join_chain::operator=(join_chain&&) noexcept = default;

const std::vector<attr_head>& join_chain::attrs() const { return plan_->attrs; }

status join_chain::check(std::uint64_t row_limit) {
  std::vector<std::size_t> sizes;
  // Taken from first_, since header() has no rows to count when the table is read again from its
  // file.
  sizes.push_back(first_->size());
  for (std::size_t t = 1; t < plan_->tables.size(); ++t)
    sizes.push_back(plan_->tables[t]->rows().size());
  // The first table's rows are told apart as each part of them comes.
  live_rows live(sizes, false);
  const status result = check_size(*plan_, *first_, row_limit, live, visited_);
  if (!result.ok()) return result;
  // Reached only when the join fits, so a failed check leaves the plan unreduced.
  reduce_plan(*plan_, live);
  return result;
}

const join_plan& join_chain::plan() const { return *plan_; }

void join_chain::prepare_writing() { prepare_writing(level_batch_rows); }

void join_chain::prepare_writing(std::size_t batch_rows) {
  room_ = std::make_unique<join_write_room>(*plan_, batch_rows);
}

std::uint64_t join_chain::rows_visited() const {
  return visited_ + (room_ ? room_->visited() : 0);
}

status join_chain::write_table(block_writer& out) {
  if (!room_) prepare_writing();
  const join_plan& p = *plan_;
  return natjoin::write_table(out, join_name, p.attrs, [&](block_writer& o) {
    // An empty join reads no part of the first table.
    if (p.empty) return status();
    // The first table's rows a part at a time, each joined in full before
    // the next is read.
    status written;
    const status read = for_each_part(*first_, *part_, [&](const relation&) {
      written = write_rows(p, *part_, *room_, o);
      return written.ok();
    });
    // A read that fails at the third part is told here, after the rows of the first two have gone
    // to the writer.
    return read.ok() ? written : read;
  });
}

relation join_chain::build() {
  assert(first_->held());
  part_->bind(first_->header());
  return build_relation(*plan_, *part_, visited_);
}

}  // namespace natjoin
