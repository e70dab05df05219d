#pragma once
// All "now" and all waiting go through a Clock so tests can run on a fake one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostl::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix time in seconds and milliseconds (UTC).
  virtual std::int64_t now_unix() const = 0;
  virtual std::int64_t now_unix_ms() const = 0;
  // A monotonic reading for intervals.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Waits on `cv` (with `lock` held) until `pred` holds or `d` has passed on this clock.
  // Returns pred(). A fake clock wakes waiters when it is advanced.
  virtual bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        std::chrono::milliseconds d, const std::function<bool()>& pred) = 0;
  // Sleeps for `d` on this clock.
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class RealClock final : public Clock {
 public:
  std::int64_t now_unix() const override;
  std::int64_t now_unix_ms() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                std::chrono::milliseconds d, const std::function<bool()>& pred) override;
  void sleep_for(std::chrono::milliseconds d) override;
};

// Time stands still until advance() is called.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t unix_ms = 1'700'000'000'000);
  std::int64_t now_unix() const override;
  std::int64_t now_unix_ms() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                std::chrono::milliseconds d, const std::function<bool()>& pred) override;
  void sleep_for(std::chrono::milliseconds d) override;
  void advance(std::chrono::milliseconds d);
  void set_unix_ms(std::int64_t unix_ms);
  // How many threads wait on this clock right now (in wait_for or sleep_for).
  std::size_t waiting() const;
  // Waits, `limit` at most on the real clock, until at least `n` threads sleep in sleep_for: a
  // test advances the clock once the sleep it means has begun. False when they don't in time.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A moment as the local wall clock reads it.
struct LocalFields {
  int year = 1970;
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;   // 0 to 60
  int weekday = 4;  // 0 is Sunday
  std::int32_t utc_offset = 0;  // seconds east of UTC
};

// The local time of `unix_seconds` from the C library, with TZ read afresh on every call so a
// changed zone takes effect; nothing when the C library can't tell. Every local-time reading goes
// through this (the crash hook's signal-safe writer keeps the offset it read when installed).
std::optional<LocalFields> local_fields(std::int64_t unix_seconds);

// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_time_text(std::int64_t unix_seconds);

}  // namespace ostl::core
