#include "base/worker_pool.h"

#include <pthread.h>
#include <signal.h>

namespace natjoin {

namespace {

// A worker's stack: the joining keeps its deep state on the heap, so a
// small stack does, and many workers fit in a limited address space.
constexpr std::size_t worker_stack = std::size_t(2) << 20;

}  // namespace

worker_pool::worker_pool(std::size_t workers) {
  if (workers <= 1) return;
  threads_.reserve(workers - 1);
  starting_.reserve(workers - 1);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, worker_stack);
  // Signals are blocked while the threads start, which inherit the mask,
  // and then given back to this thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  for (std::size_t w = 1; w < workers; ++w) {
    starting_.push_back({this, w});
  }
  for (std::size_t w = 1; w < workers; ++w) {
    pthread_t t;
    // Fewer workers where the system starts no more: as many as it does.
    if (pthread_create(&t, &attr, &worker_pool::start, &starting_[w - 1]) != 0) break;
    threads_.push_back(t);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
}

std::size_t worker_pool::thread_memory() { return worker_stack; }

worker_pool::~worker_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  start_.notify_all();
  for (pthread_t t : threads_) pthread_join(t, nullptr);
}

void* worker_pool::start(void* arg) {
  const starter* s = static_cast<const starter*>(arg);
  s->pool->serve(s->worker);
  return nullptr;
}

void worker_pool::run_erased(void (*call)(void*, std::size_t), void* task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = call;
    task_ = task;
    running_ = threads_.size();
    ++round_;
  }
  start_.notify_all();
  call(task, 0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return running_ == 0; });
}

void worker_pool::serve(std::size_t w) {
  std::uint64_t seen = 0;
  for (;;) {
    void (*call)(void*, std::size_t);
    void* task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return closing_ || round_ != seen; });
      if (closing_) return;
      seen = round_;
      call = call_;
      task = task_;
    }
    call(task, w);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_one();
  }
}

}  // namespace natjoin
