/*
 * Checks the task runtime and the registry of shared states. Runtime tests start tasks on the
 * fixed workers or on the growing pool for blocking work, and use latches, futures and thread
 * names to learn where and when they ran. The registry tests check that each type has one instance
 * behind its own mutex.
 */
#include "shell/runtime.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/threads.hpp"
#include "shell/states.hpp"

namespace ostl::shell {
namespace {

using namespace std::chrono_literals;

std::string thread_name() { return core::system_thread_name(); }

TEST(Runtime, RunsTasksOnNamedWorkers) {
  Runtime rt(3);
  std::latch done(20);
  std::mutex mu;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    rt.spawn([&] {
      {
        std::lock_guard g(mu);
        names.insert(thread_name());
      }
      // Counted down after the name is stored, so once done.wait() returns the test can read names
      // without the lock.
      done.count_down();
    });
  }
  done.wait();
  ASSERT_FALSE(names.empty());
  // At most three, not exactly three: a quick worker may take several tasks and leave another with
  // none.
  EXPECT_LE(names.size(), 3u);
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("worker-")) << n;
}

// Each task blocks until all three have arrived. With fewer than three workers running at once,
// the test would hang and not fail.
TEST(Runtime, WorkersRunSeveralTasksAtOnce) {
  Runtime rt(3);
  std::latch all_in(3);  // completes only when three tasks run at the same time
  std::latch done(3);
  for (int i = 0; i < 3; ++i) {
    rt.spawn([&] {
      all_in.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
}

TEST(Runtime, BlockingPoolGrowsAndReturnsResults) {
  Runtime rt(1, 8);
  // Eight tasks that each wait for all the others: the pool must grow to eight threads.
  std::latch all_in(8);
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 8; ++i) {
    results.push_back(rt.run_blocking([&all_in, i] {
      all_in.arrive_and_wait();
      return thread_name() + ":" + std::to_string(i);
    }));
  }
  std::set<std::string> threads;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(results[i].wait_for(10s), std::future_status::ready);
    auto text = results[i].get();
    EXPECT_TRUE(text.starts_with("blocking-")) << text;
    EXPECT_TRUE(text.ends_with(":" + std::to_string(i)));
    // Cuts the index off again, so "blocking-2:5" counts as "blocking-2". Eight different names
    // prove eight threads.
    threads.insert(text.substr(0, text.find(':')));
  }
  EXPECT_EQ(threads.size(), 8u);
}

TEST(Runtime, BlockingPoolReusesIdleThreads) {
  Runtime rt(1, 8);
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.insert(rt.run_blocking([] { return thread_name(); }).get());
    // The future is ready before its thread is idle again. Without the pause, the next task could
    // find no idle thread and start a second one.
    std::this_thread::sleep_for(20ms);  // lets the thread go back to waiting
  }
  EXPECT_EQ(names.size(), 1u);
}

TEST(Runtime, BlockingFutureCarriesTheException) {
  Runtime rt(1);
  auto f = rt.run_blocking([]() -> int { throw std::runtime_error("broken"); });
  EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(Runtime, ThrowingTaskLeavesTheWorkerAlive) {
  Runtime rt(1);
  // The only worker runs this first; if the exception ended it, the next task would never set the
  // promise.
  rt.spawn([] { throw std::runtime_error("task failed"); });
  std::promise<int> p;
  rt.spawn([&] { p.set_value(7); });
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

TEST(Runtime, DestructorFinishesQueuedWork) {
  // Declared outside the block so that it outlives the runtime, whose destructor is still running
  // tasks that count here. It is atomic because both pools add to it.
  std::atomic<int> ran{0};
  {
    Runtime rt(1, 2);
    for (int i = 0; i < 50; ++i) {
      rt.spawn([&] {
        // Slows the single worker so that tasks are still queued when the destructor starts. All
        // 50 + 50 must run.
        std::this_thread::sleep_for(100us);
        ++ran;
      });
      rt.spawn_blocking([&] { ++ran; });
    }
  }
  EXPECT_EQ(ran.load(), 100);
}

struct Wheel {
  int open = 0;
};
struct Preview {
  std::string action;
};

TEST(States, OneInstancePerTypeEachWithItsOwnLock) {
  States states;
  EXPECT_TRUE(states.manage<Wheel>(Wheel{3}));
  EXPECT_FALSE(states.manage<Wheel>(Wheel{9}));  // the first registration stays
  EXPECT_EQ(states.try_get<Preview>(), nullptr);
  EXPECT_THROW(states.get<Preview>(), std::logic_error);
  EXPECT_TRUE(states.manage<Preview>(Preview{"compress"}));

  {
    // Both held at once, in the documented order: each type has its own mutex.
    auto wheel = states.get<Wheel>().lock();
    EXPECT_EQ(wheel->open, 3);
    auto preview = states.get<Preview>().lock();
    EXPECT_EQ(preview->action, "compress");
    wheel->open = 4;
  }
  EXPECT_EQ(states.get<Wheel>().with([](Wheel& w) { return w.open; }), 4);
}

TEST(States, LockExcludesOtherThreads) {
  States states;
  states.manage<Wheel>();
  auto held = states.get<Wheel>().lock();
  std::atomic<bool> got{false};
  std::thread t([&] {
    states.get<Wheel>().with([&](Wheel& w) {
      EXPECT_EQ(w.open, 1);
      got = true;
    });
  });
  // Gives the thread time to reach the lock; got must still be false, as held keeps the mutex.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got.load());
  held->open = 1;
  // Releases the mutex before the join. Otherwise held would keep it to the end of the test and t
  // could not finish. The value 1 was written under the lock, so the thread must see it.
  held.lock().unlock();
  t.join();
  EXPECT_TRUE(got.load());
}

}  // namespace
}  // namespace ostl::shell
