#include "gtk/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/wait.h"

namespace nilo::gtk {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsTasksOffTheCallingThread) {
  WorkerPool pool;
  std::promise<std::thread::id> ran;
  pool.post([&] { ran.set_value(std::this_thread::get_id()); });
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(test::kPatience), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(WorkerPool, BlockedTasksDoNotStarveLaterOnes) {
  WorkerPool pool(2, 8);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> blocked{0};
  for (int i = 0; i < 4; ++i) {
    pool.post([&, gate] {
      ++blocked;
      gate.wait();
    });
  }
  std::promise<void> late;
  pool.post([&] { late.set_value(); });
  EXPECT_EQ(late.get_future().wait_for(test::kPatience), std::future_status::ready);
  // The late task may finish before the last blocked one has started; all four
  // must still end up running at once.
  EXPECT_TRUE(test::wait_until([&] { return blocked.load() == 4; })) << blocked.load() << " of 4 running";
  EXPECT_LE(pool.worker_count(), 8u);
  release.set_value();
  EXPECT_TRUE(pool.shutdown(test::kPatience));
}

TEST(WorkerPool, CeilingQueuesInsteadOfGrowing) {
  WorkerPool pool(1, 2);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    pool.post([&, gate] {
      gate.wait();
      ++done;
    });
  }
  EXPECT_EQ(pool.worker_count(), 2u);
  release.set_value();
  EXPECT_TRUE(test::wait_until([&] { return done.load() == 6; })) << done.load() << " of 6 done";
}

TEST(WorkerPool, ShutdownDropsQueuedTasksAndDetachesStuckOnes) {
  auto pool = std::make_unique<WorkerPool>(1, 1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> second_ran{false};
  auto token = std::make_shared<int>(0);
  // Held by the stuck task until its worker lets go of it, after it returned.
  auto stuck = std::make_shared<int>(0);
  pool->post([&, gate, stuck] {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  pool->post([&second_ran, token] { second_ran = true; });
  EXPECT_FALSE(pool->shutdown(50ms));  // the first task is still blocked
  EXPECT_EQ(token.use_count(), 1);     // the queued task was destroyed unrun
  pool->post([&second_ran] { second_ran = true; });
  pool.reset();  // the stuck worker outlives the pool
  release.set_value();
  // Once the stuck task is gone its worker only ends; it runs nothing more.
  EXPECT_TRUE(test::wait_until([&] { return stuck.use_count() == 1; })) << "the stuck task was never let go";
  EXPECT_FALSE(second_ran.load());
}

TEST(WorkerPool, ThrowingTaskDoesNotKillItsWorker) {
  WorkerPool pool(1, 1);
  pool.post([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  pool.post([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(test::kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace nilo::gtk
