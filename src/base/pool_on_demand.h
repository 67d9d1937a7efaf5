// base/pool_on_demand: a worker pool made the first time work wants it. Throws std::bad_alloc when it makes the pool; one thread at a time.
#ifndef NATJOIN_BASE_POOL_ON_DEMAND_H
#define NATJOIN_BASE_POOL_ON_DEMAND_H

#include <cstddef>
#include <memory>

#include "base/worker_pool.h"

namespace natjoin {

// The workers of a run, their threads started only once some work is
// worth them: until then the memory their stacks take is the run's to
// read with, which a run in a small address space needs.
class pool_on_demand {
 public:
  // A pool of up to `workers` workers, kept in `pool`, which must outlive
  // this; `pool` may hold one already.
  pool_on_demand(std::unique_ptr<worker_pool>& pool, std::size_t workers)
      : pool_(pool), workers_(workers) {}

  // The pool, made now if it is not yet; nullptr where there is to be one
  // worker only. Throws std::bad_alloc.
  worker_pool* get() {
    if (pool_ == nullptr && workers_ > 1) pool_ = std::make_unique<worker_pool>(workers_);
    return pool_.get();
  }

  // Whether get() gives a pool of more than one worker, made or not yet.
  bool has_workers() const { return size() > 1; }

  // How many workers get() gives a pool of, made or not yet.
  std::size_t size() const { return pool_ != nullptr ? pool_->size() : workers_; }

 private:
  std::unique_ptr<worker_pool>& pool_;
  std::size_t workers_;
};

}  // namespace natjoin

#endif  // NATJOIN_BASE_POOL_ON_DEMAND_H
