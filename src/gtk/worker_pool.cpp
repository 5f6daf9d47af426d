#include "gtk/worker_pool.h"

#include <condition_variable>
#include <string>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "shell/thread_name.h"
#include "util/log_line.h"

namespace nilo::gtk {

// Owned jointly by the pool and every worker, so a detached worker never
// reaches freed memory.
struct WorkerPool::Shared {
  std::mutex mu;
  std::condition_variable wake;     // workers: a task or the stop flag
  std::condition_variable drained;  // shutdown: a worker ended
  std::deque<std::function<void()>> tasks;
  std::size_t workers = 0;
  std::size_t idle = 0;
  std::size_t max_workers = 0;
  bool stopping = false;
};

namespace {

void work(std::shared_ptr<WorkerPool::Shared> s) {
  shell::name_this_thread("nilo-worker");
  std::unique_lock lock(s->mu);
  for (;;) {
    ++s->idle;
    s->wake.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
    --s->idle;
    if (s->stopping) break;
    auto task = std::move(s->tasks.front());
    s->tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      // A task's failure must not take the process down with it.
      util::log_line("shell", std::string("background task failed: ") + e.what());
    } catch (...) {
      util::log_line("shell", "background task failed");
    }
    task = nullptr;  // its captures die here, outside the lock
    lock.lock();
  }
  --s->workers;
  s->drained.notify_all();
}

void start_worker(const std::shared_ptr<WorkerPool::Shared>& s) {
  ++s->workers;
  std::thread(work, s).detach();
}

}  // namespace

WorkerPool::WorkerPool(std::size_t initial_workers, std::size_t max_workers)
    : shared_(std::make_shared<Shared>()) {
  std::lock_guard lock(shared_->mu);
  shared_->max_workers = max_workers < 1 ? 1 : max_workers;
  for (std::size_t i = 0; i < initial_workers && i < shared_->max_workers; ++i) start_worker(shared_);
}

WorkerPool::~WorkerPool() { shutdown(std::chrono::milliseconds(500)); }

void WorkerPool::post(std::function<void()> task) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->stopping) {
      dropped.push_back(std::move(task));
    } else {
      shared_->tasks.push_back(std::move(task));
      if (shared_->idle < shared_->tasks.size() && shared_->workers < shared_->max_workers) {
        start_worker(shared_);
      }
    }
  }
  shared_->wake.notify_one();
}

bool WorkerPool::shutdown(std::chrono::milliseconds grace) {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(shared_->mu);
  shared_->stopping = true;
  dropped.swap(shared_->tasks);
  shared_->wake.notify_all();
  bool ended = shared_->drained.wait_for(lock, grace, [&] { return shared_->workers == 0; });
  lock.unlock();
  return ended;  // `dropped` is destroyed outside the lock
}

std::size_t WorkerPool::worker_count() const {
  std::lock_guard lock(shared_->mu);
  return shared_->workers;
}

}  // namespace nilo::gtk
