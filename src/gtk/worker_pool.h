// The async runtime's worker threads: a queue of tasks served by a small set
// of threads. Some tasks block for a long time (a socket listener, an update
// download), so when every worker is busy a new task gets a new worker, up to
// a ceiling; below it no task waits behind a blocked one.
//
// Threads: post and shutdown from any thread; tasks run on the workers. The
// destructor shuts down with a short grace period.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace nilo::gtk {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t initial_workers = 2, std::size_t max_workers = 16);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task. After shutdown the task is dropped (destroyed unrun).
  void post(std::function<void()> task);

  // Stops taking tasks, drops those not yet started and waits up to `grace`
  // for running tasks to end. Workers still busy after that are detached: they
  // finish their task and end on their own, touching nothing of this object.
  // Returns true when every worker has ended.
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t worker_count() const;

  struct Shared;  // owned jointly with the workers (worker_pool.cpp)

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace nilo::gtk
