#include "join/join_chain.h"

#include <utility>

#include "join/build.h"
#include "join/plan.h"
#include "join/reduce.h"
#include "join/size.h"
#include "join/write.h"
#include "text/format.h"

join_chain::join_chain(std::vector<const relation*> tables)
    : plan_(std::make_unique<join_plan>(std::move(tables))) {}

join_chain::~join_chain() = default;
join_chain::join_chain(join_chain&&) noexcept = default;
join_chain& join_chain::operator=(join_chain&&) noexcept = default;

const std::vector<attr_head>& join_chain::attrs() const { return plan_->attrs; }

status join_chain::check(std::uint64_t row_limit) {
  std::vector<std::size_t> sizes;
  for (const relation* t : plan_->tables) sizes.push_back(t->rows().size());
  live_rows live(sizes);
  const status result = check_size(*plan_, row_limit, live);
  if (!result.ok()) return result;
  reduce_plan(*plan_, live);
  return result;
}

void join_chain::prepare_writing() { room_ = std::make_unique<join_write_room>(*plan_); }

std::uint64_t join_chain::rows_visited() const { return plan_->visited; }

bool join_chain::write_table(block_writer& out) const {
  if (!room_) room_ = std::make_unique<join_write_room>(*plan_);
  return ::write_table(out, join_name, plan_->attrs,
                       [&](block_writer& o) { return write_rows(*plan_, *room_, o); });
}

relation join_chain::build() const { return build_relation(*plan_); }
