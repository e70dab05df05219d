#include "shell/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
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

// Every wait in these tests ends at this limit, so a broken pool fails a test instead of hanging it.
constexpr auto kLimit = 10s;

// A countdown whose waits give up at kLimit; they answer whether the count reached zero.
class Gate {
 public:
  explicit Gate(int count) : left_(count) {}
  void count_down() {
    std::lock_guard g(mu_);
    if (--left_ <= 0) cv_.notify_all();
  }
  bool wait() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, kLimit, [&] { return left_ <= 0; });
  }
  bool arrive_and_wait() {
    count_down();
    return wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

// Runs `fn` on its own thread and answers whether it returned within kLimit. A thread still
// running then is left behind (it holds only what `fn` owns), so the test fails and goes on.
bool finishes_in_time(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return finished.wait_for(kLimit) == std::future_status::ready;
}

std::string thread_name() { return core::system_thread_name(); }

TEST(Runtime, RunsTasksOnNamedWorkers) {
  // Declared before the runtime, so they outlive tasks still running when an assertion fails.
  Gate done(20);
  std::mutex mu;
  std::set<std::string> names;
  Runtime rt(3);
  for (int i = 0; i < 20; ++i) {
    rt.spawn([&] {
      {
        std::lock_guard g(mu);
        names.insert(thread_name());
      }
      done.count_down();
    });
  }
  ASSERT_TRUE(done.wait()) << "the tasks did not all run";
  std::lock_guard g(mu);
  ASSERT_FALSE(names.empty());
  EXPECT_LE(names.size(), 3u);
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("worker-")) << n;
}

TEST(Runtime, WorkersRunSeveralTasksAtOnce) {
  Gate all_in(3);  // opens only when three tasks run at the same time
  Gate done(3);
  std::atomic<int> met{0};
  Runtime rt(3);
  for (int i = 0; i < 3; ++i) {
    rt.spawn([&] {
      if (all_in.arrive_and_wait()) ++met;
      done.count_down();
    });
  }
  ASSERT_TRUE(done.wait()) << "the tasks did not all end";
  EXPECT_EQ(met.load(), 3) << "the three tasks never ran at the same time";
}

TEST(Runtime, BlockingPoolGrowsAndReturnsResults) {
  // Eight tasks that each wait for all the others: the pool must grow to eight threads.
  Gate all_in(8);
  Runtime rt(1, 8);
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 8; ++i) {
    results.push_back(rt.run_blocking([&all_in, i] {
      if (!all_in.arrive_and_wait()) return std::string("not all eight at once");
      return thread_name() + ":" + std::to_string(i);
    }));
  }
  std::set<std::string> threads;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(results[i].wait_for(kLimit), std::future_status::ready);
    auto text = results[i].get();
    EXPECT_TRUE(text.starts_with("blocking-")) << text;
    EXPECT_TRUE(text.ends_with(":" + std::to_string(i)));
    threads.insert(text.substr(0, text.find(':')));
  }
  EXPECT_EQ(threads.size(), 8u);
}

TEST(Runtime, BlockingPoolReusesIdleThreads) {
  Runtime rt(1, 8);
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    auto name = rt.run_blocking([] { return thread_name(); });
    ASSERT_EQ(name.wait_for(kLimit), std::future_status::ready);
    names.insert(name.get());
    std::this_thread::sleep_for(20ms);  // lets the thread go back to waiting
  }
  EXPECT_EQ(names.size(), 1u);
}

TEST(Runtime, BlockingFutureCarriesTheException) {
  Runtime rt(1);
  auto f = rt.run_blocking([]() -> int { throw std::runtime_error("broken"); });
  ASSERT_EQ(f.wait_for(kLimit), std::future_status::ready);
  EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(Runtime, ThrowingTaskLeavesTheWorkerAlive) {
  Runtime rt(1);
  rt.spawn([] { throw std::runtime_error("task failed"); });
  std::promise<int> p;
  rt.spawn([&] { p.set_value(7); });
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

TEST(Runtime, DestructorFinishesQueuedWork) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(finishes_in_time([ran] {
    Runtime rt(1, 2);
    for (int i = 0; i < 50; ++i) {
      rt.spawn([ran] {
        std::this_thread::sleep_for(100us);
        ++*ran;
      });
      rt.spawn_blocking([ran] { ++*ran; });
    }
  })) << "the destructor did not return";
  EXPECT_EQ(ran->load(), 100);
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
  // Shared with the other thread, which may outlive a failed test.
  struct Shared {
    States states;
    std::promise<void> asking, inside, checked;
    std::atomic<bool> got{false};
    int seen = 0;
  };
  auto s = std::make_shared<Shared>();
  s->states.manage<Wheel>();
  auto held = s->states.get<Wheel>().lock();
  std::thread t([s] {
    s->asking.set_value();
    s->states.get<Wheel>().with([&](Wheel& w) {
      s->got = true;
      s->seen = w.open;
      s->inside.set_value();
      (void)s->checked.get_future().wait_for(kLimit);
    });
  });
  if (s->asking.get_future().wait_for(kLimit) != std::future_status::ready) {
    t.detach();
    FAIL() << "the other thread never started";
  }
  // The other thread is on its way into with(), which has to wait for the lock held here: the
  // value it reads is written only now.
  held->open = 1;
  EXPECT_FALSE(s->got.load());
  held.lock().unlock();
  if (s->inside.get_future().wait_for(kLimit) != std::future_status::ready) {
    s->checked.set_value();
    t.detach();
    FAIL() << "the other thread never got the lock";
  }
  // And with() holds that same lock while its function runs.
  EXPECT_FALSE(held.lock().try_lock());
  s->checked.set_value();
  t.join();
  EXPECT_EQ(s->seen, 1);
  EXPECT_TRUE(s->got.load());
}

}  // namespace
}  // namespace ostl::shell
