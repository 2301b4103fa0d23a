#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dupes/hash_worker_pool.h"

namespace quelvane {
namespace {

TEST(DupesPool, StateMachine) {
  HashWorkerPool pool;
  EXPECT_EQ(pool.State(), HashWorkerPool::kStopped);
  EXPECT_FALSE(pool.Post([] {}));
  EXPECT_FALSE(pool.Stop());

  ASSERT_TRUE(pool.Start(3));
  EXPECT_EQ(pool.State(), HashWorkerPool::kRunning);
  EXPECT_EQ(pool.ThreadCount(), 3);
  EXPECT_FALSE(pool.Start(2));  // a second Start fails and changes nothing
  EXPECT_EQ(pool.ThreadCount(), 3);
  EXPECT_FALSE(pool.Post({}));  // an empty packet is refused

  EXPECT_TRUE(pool.Stop());
  EXPECT_EQ(pool.State(), HashWorkerPool::kStopped);
  EXPECT_EQ(pool.ThreadCount(), 0);
  EXPECT_FALSE(pool.Stop());
  EXPECT_FALSE(pool.Post([] {}));

  // Stopped is not-started again: it may start anew.
  ASSERT_TRUE(pool.Start(1));
  EXPECT_TRUE(pool.Stop());
}

TEST(DupesPool, ZeroOrFewerThreadsMeansTen) {
  for (int count : {0, -5}) {
    HashWorkerPool pool;
    ASSERT_TRUE(pool.Start(count));
    EXPECT_EQ(pool.ThreadCount(), 10);
    // All ten really run: ten packets that wait for each other all get in.
    std::atomic<int> inside{0};
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(pool.Post([&inside] {
        ++inside;
        while (inside.load() < 10)
          std::this_thread::yield();
      }));
    }
    EXPECT_TRUE(pool.Stop());
    EXPECT_EQ(inside.load(), 10);
  }
  EXPECT_GE(HashWorkerPool::DefaultThreadCount(), 1);
}

TEST(DupesPool, OneWorkerRunsPacketsInPostingOrderAndStopDrainsThem) {
  HashWorkerPool pool;
  ASSERT_TRUE(pool.Start(1));
  std::vector<int> order;  // only the single worker writes it before Stop returns
  std::atomic<bool> release{false};
  ASSERT_TRUE(pool.Post([&release] {
    while (!release.load())
      std::this_thread::yield();
  }));
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(pool.Post([&order, i] { order.push_back(i); }));
  std::thread stopper([&pool] { EXPECT_TRUE(pool.Stop()); });
  // While stopping, nothing new is taken in; what was posted before still runs.
  while (pool.State() != HashWorkerPool::kStopping)
    std::this_thread::yield();
  EXPECT_FALSE(pool.Post([&order] { order.push_back(-1); }));
  release = true;
  stopper.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(DupesPool, WorkersMayPostAndMayNotStopTheirOwnPool) {
  HashWorkerPool pool;
  ASSERT_TRUE(pool.Start(2));
  std::atomic<int> ran{0};
  std::atomic<bool> stop_refused{false};
  ASSERT_TRUE(pool.Post([&] {
    stop_refused = !pool.Stop();
    pool.Post([&ran] { ++ran; });
    ++ran;
  }));
  // A throwing packet leaves the worker alive for the next.
  ASSERT_TRUE(pool.Post([] { throw 42; }));
  ASSERT_TRUE(pool.Post([&ran] { ++ran; }));
  while (ran.load() < 3)
    std::this_thread::yield();
  EXPECT_TRUE(stop_refused.load());
  EXPECT_TRUE(pool.Stop());
}

// RunAll runs every unit exactly once and returns after the last, whether it is called from
// outside, from one of the workers (even the only one), or on a pool that is not running.
TEST(DupesPool, RunAllRunsEveryUnitOnceFromAnyThread) {
  constexpr size_t kUnits = 500;
  auto run_all = [](HashWorkerPool& pool) {
    std::vector<std::atomic<int>> runs(kUnits);
    pool.RunAll(kUnits, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < kUnits; ++i)
      EXPECT_EQ(runs[i].load(), 1) << i;
  };
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    HashWorkerPool pool;
    ASSERT_TRUE(pool.Start(threads));
    run_all(pool);
    std::atomic<bool> done{false};
    ASSERT_TRUE(pool.Post([&] {
      run_all(pool);
      done = true;
    }));
    while (!done.load())
      std::this_thread::yield();
    ASSERT_TRUE(pool.Stop());
    run_all(pool);  // stopped: the caller runs them all
  }
}

// A unit that throws does not keep the others from running or leave RunAll waiting: every unit
// runs once, and the first throw comes out of RunAll once all have run, on whichever thread
// called it.
TEST(DupesPool, RunAllRunsEveryUnitWhenSomeThrowAndThenPassesTheThrowOn) {
  constexpr size_t kUnits = 200;
  auto run_all = [](HashWorkerPool& pool) {
    std::vector<std::atomic<int>> runs(kUnits);
    std::atomic<int> running{0};
    bool threw = false;
    try {
      pool.RunAll(kUnits, [&](size_t i) {
        ++running;
        runs[i].fetch_add(1);
        std::this_thread::yield();
        --running;
        if (i % 7 == 3) throw std::runtime_error("unit");
      });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(running.load(), 0);  // nothing still runs once RunAll is back
    for (size_t i = 0; i < kUnits; ++i)
      EXPECT_EQ(runs[i].load(), 1) << i;
  };
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    HashWorkerPool pool;
    ASSERT_TRUE(pool.Start(threads));
    run_all(pool);
    std::atomic<bool> done{false};
    ASSERT_TRUE(pool.Post([&] {
      run_all(pool);
      done = true;
    }));
    while (!done.load())
      std::this_thread::yield();
    ASSERT_TRUE(pool.Stop());
    run_all(pool);
  }
}

TEST(DupesPool, DestructorStopsARunningPoolAfterItsPackets) {
  std::atomic<int> ran{0};
  {
    HashWorkerPool pool;
    ASSERT_TRUE(pool.Start(2));
    for (int i = 0; i < 50; ++i) {
      pool.Post([&ran] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace quelvane
