#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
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

TEST(FakeClock, WaitEndsOnlyWhenAdvancedPastTheDeadline) {
  FakeClock c;
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> done{false};
  std::atomic<bool> result{true};
  std::thread waiter([&] {
    std::unique_lock lock(m);
    result = c.wait_for(lock, cv, 1000ms, [] { return false; });
    done = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(done);
  c.advance(999ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(done);
  c.advance(1ms);
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(result);
}

TEST(FakeClock, WaitEndsWhenPredicateHolds) {
  FakeClock c;
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  bool result = false;
  std::thread waiter([&] {
    std::unique_lock lock(m);
    result = c.wait_for(lock, cv, 1h, [&] { return flag; });
  });
  std::this_thread::sleep_for(10ms);
  {
    std::lock_guard g(m);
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
