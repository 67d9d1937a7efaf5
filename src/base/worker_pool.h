// base/worker_pool: threads made before the work they do, each running its share of one task at a time. Throws only when made; one thread at a time calls run().
#ifndef NATJOIN_BASE_WORKER_POOL_H
#define NATJOIN_BASE_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace natjoin {

// A fixed set of workers, the thread that makes the pool the first of
// them: run(task) calls task(w) on every worker w at once and returns when
// all have returned. The threads are started when the pool is made, so
// that running a task allocates nothing, and every signal is blocked in
// them: signals go to the thread that made the pool, whose handlers may
// then act on the whole run.
class worker_pool {
 public:
  // Up to `workers` workers, at least one: the caller, and as many more
  // threads as the system starts. Throws std::bad_alloc.
  explicit worker_pool(std::size_t workers);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  std::size_t size() const { return threads_.size() + 1; }

  // The memory a worker's thread takes beside what it works in: its stack.
  static std::size_t thread_memory();

  // Calls task(w) for every worker w from 0 to size() - 1, 0 on the calling
  // thread, and returns once every call has returned. Allocates nothing.
  // REQUIRES: task(w) throws nothing.
  template <typename Task>
  void run(Task& task) {
    run_erased([](void* t, std::size_t w) { (*static_cast<Task*>(t))(w); }, &task);
  }

  // Calls task(i) once for each i from 0 to n - 1, on whichever worker is
  // free, the lower numbers taken first, and returns once all have
  // returned; on the calling thread alone where `pool` is null. Where a
  // call throws, the tasks not yet taken are not, and the first exception
  // is thrown again here.
  template <typename Task>
  static void for_each(worker_pool* pool, std::size_t n, Task&& task);

 private:
  // What a thread is started with: its pool, and its number.
  struct starter {
    worker_pool* pool;
    std::size_t worker;
  };
  static void* start(void* arg);

  void run_erased(void (*call)(void*, std::size_t), void* task);
  void serve(std::size_t w);

  std::vector<starter> starting_;
  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::uint64_t round_ = 0;   // the task's number; a worker runs each once
  std::size_t running_ = 0;   // the workers still in this round's task
  bool closing_ = false;
  void (*call_)(void*, std::size_t) = nullptr;
  void* task_ = nullptr;
};

template <typename Task>
void worker_pool::for_each(worker_pool* pool, std::size_t n, Task&& task) {
  if (pool == nullptr || pool->size() == 1 || n <= 1) {
    for (std::size_t i = 0; i < n; ++i) task(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex failed;
  std::exception_ptr first_failure;
  auto work = [&](std::size_t) {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failed);
        if (!first_failure) first_failure = std::current_exception();
        next = n;
      }
    }
  };
  pool->run(work);
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace natjoin

#endif  // NATJOIN_BASE_WORKER_POOL_H
