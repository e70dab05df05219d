#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace ostl::core {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, StandsStillUntilAdvanced) {
  FakeClock c(1'700'000'000'123);
  auto s0 = c.steady_now();
  EXPECT_EQ(c.now_unix_ms(), 1'700'000'000'123);
  EXPECT_EQ(c.now_unix(), 1'700'000'000);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(c.now_unix_ms(), 1'700'000'000'123);
  c.advance(1500ms);
  EXPECT_EQ(c.now_unix_ms(), 1'700'000'001'623);
  EXPECT_EQ(c.steady_now() - s0, 1500ms);
  c.set_unix_ms(5'000);
  EXPECT_EQ(c.now_unix(), 5);
  EXPECT_EQ(c.steady_now() - s0, 1500ms);  // wall time moved, steady time did not
}

// Counts the times a waiter asks its predicate, under the waiter's own mutex, so that a test waits
// for the waiter to have looked (again) instead of sleeping.
class Questions {
 public:
  // With the mutex held.
  void ask() {
    ++asked_;
    cv_.notify_all();
  }
  int asked() const { return asked_; }
  // With the mutex held: waits until `enough` holds, 10 s at most.
  template <class F>
  bool wait(std::unique_lock<std::mutex>& lock, F enough) {
    return cv_.wait_for(lock, 10s, enough);
  }
  void notify() { cv_.notify_all(); }

 private:
  int asked_ = 0;
  std::condition_variable cv_;
};

TEST(FakeClock, WaitEndsOnlyWhenAdvancedPastTheDeadline) {
  FakeClock c;
  std::mutex m;
  std::condition_variable cv;
  Questions q;
  bool done = false;
  bool result = true;
  std::thread waiter([&] {
    std::unique_lock lock(m);
    result = c.wait_for(lock, cv, 1000ms, [&] {
      q.ask();
      return false;
    });
    done = true;
    q.notify();
  });
  std::unique_lock lock(m);
  // The deadline is set before the predicate is first asked.
  EXPECT_TRUE(q.wait(lock, [&] { return q.asked() >= 1; }));
  // Advanced with the waiter's mutex held, so every later question comes after it: the first
  // sees the new time, a second one shows the wait went on.
  c.advance(999ms);
  const int before = q.asked();
  EXPECT_TRUE(q.wait(lock, [&] { return done || q.asked() >= before + 2; }));
  EXPECT_FALSE(done);
  c.advance(1ms);
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(result);
}

TEST(FakeClock, WaitEndsWhenPredicateHolds) {
  FakeClock c;
  std::mutex m;
  std::condition_variable cv;
  Questions q;
  bool flag = false;
  bool result = false;
  std::thread waiter([&] {
    std::unique_lock lock(m);
    result = c.wait_for(lock, cv, 1h, [&] {
      q.ask();
      return flag;
    });
  });
  {
    std::unique_lock lock(m);
    // The predicate answered false, and the waiter holds the mutex until it waits on cv.
    EXPECT_TRUE(q.wait(lock, [&] { return q.asked() >= 1; }));
    flag = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_TRUE(result);
}

TEST(FakeClock, SleepEndsOnAdvance) {
  FakeClock c;
  std::atomic<bool> woke{false};
  EXPECT_FALSE(c.wait_for_sleepers(1, 0ms));
  std::thread sleeper([&] {
    c.sleep_for(200ms);
    woke = true;
  });
  // Advanced before the sleep began, the clock would leave it 200 ms still to go.
  EXPECT_TRUE(c.wait_for_sleepers(1, 10s));
  c.advance(100ms);
  std::this_thread::sleep_for(20ms);  // room for a wrong early wake to show
  EXPECT_FALSE(woke);
  EXPECT_TRUE(c.wait_for_sleepers(1, 0ms));
  c.advance(100ms);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(RealClock, WaitTimesOut) {
  RealClock c;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  auto t0 = c.steady_now();
  EXPECT_FALSE(c.wait_for(lock, cv, 20ms, [] { return false; }));
  EXPECT_GE(c.steady_now() - t0, 20ms);
  EXPECT_NEAR(static_cast<double>(c.now_unix()), static_cast<double>(c.now_unix_ms() / 1000), 1.0);
}

TEST(LocalTimeText, FollowsTz) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(local_time_text(0), "1970-01-01 00:00:00");
  EXPECT_EQ(local_time_text(1'700'000'000), "2023-11-14 22:13:20");
  setenv("TZ", "XST-5:30", 1);
  EXPECT_EQ(local_time_text(0), "1970-01-01 05:30:00");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
}

// Each field, the weekday and the offset, in a zone written out (no zone data needed), read afresh
// when TZ changes between two calls.
TEST(LocalFields, ReadsTheZoneAfreshEachCall) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    std::int64_t at;
    LocalFields want;
  };
  const Case cases[] = {
      {"UTC0", 0, {1970, 1, 1, 0, 0, 0, 4, 0}},
      {"XST-5:30", 0, {1970, 1, 1, 5, 30, 0, 4, 19800}},
      {"XST-2", 1'700'000'000, {2023, 11, 15, 0, 13, 20, 3, 7200}},
      {"YST8", 1'700'000'000, {2023, 11, 14, 14, 13, 20, 2, -28800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    const auto got = local_fields(c.at);
    ASSERT_TRUE(got);
    EXPECT_EQ((std::array{got->year, got->month, got->day, got->hour, got->minute, got->second, got->weekday}),
              (std::array{c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute, c.want.second,
                          c.want.weekday}));
    EXPECT_EQ(got->utc_offset, c.want.utc_offset);
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
}

}  // namespace
}  // namespace ostl::core
