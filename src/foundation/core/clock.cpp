/*
 * Reads time and waits either on std::chrono or on a fake clock moved by hand, and formats local
 * time as text. The fake keeps wall and steady time apart under one mutex and measures waits and
 * sleeps in steady time, so setting the wall time doesn't use up a timeout. Threads in wait_for
 * bring their own condition variable, while those in sleep_for share one.
 */
#include "core/clock.hpp"

#include <set>
#include <thread>

#include <fmt/format.h>

namespace ostl::core {

using namespace std::chrono;

std::int64_t RealClock::now_unix() const {
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
std::int64_t RealClock::now_unix_ms() const {
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
steady_clock::time_point RealClock::steady_now() const { return steady_clock::now(); }

bool RealClock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, milliseconds d,
                         const std::function<bool()>& pred) {
  return cv.wait_for(lock, d, pred);
}
void RealClock::sleep_for(milliseconds d) { std::this_thread::sleep_for(d); }

// Waiters register their condition variable so advance() can wake them at once. Because advance()
// can't take the waiter's own mutex, a wake-up may fall between a waiter's check and its wait; the
// waiter therefore also re-checks in short real-time slices, which bounds that case.
struct FakeClock::Impl {
  mutable std::mutex m;
  std::int64_t unix_ms;
  std::int64_t steady_ms = 0;  // moved only by advance(), so it never goes back
  // A multiset, because several threads may wait on the same condition variable and each adds its
  // own entry.
  std::multiset<std::condition_variable*> waiters;
  std::condition_variable sleepers;
  std::size_t sleeping = 0;
  std::condition_variable sleeping_changed;
};

namespace {
constexpr milliseconds kSlice{2};
}

FakeClock::FakeClock(std::int64_t unix_ms) : impl_(std::make_shared<Impl>()) { impl_->unix_ms = unix_ms; }

std::int64_t FakeClock::now_unix() const {
  std::lock_guard g(impl_->m);
  // Floor division, so times before 1970 round down as the real clock's do.
  std::int64_t ms = impl_->unix_ms;
  // -1 ms gives -(1000 / 1000) = -1 and -1000 ms gives -(1999 / 1000) = -1, where plain division
  // would turn -1 into 0.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}
std::int64_t FakeClock::now_unix_ms() const {
  std::lock_guard g(impl_->m);
  return impl_->unix_ms;
}
steady_clock::time_point FakeClock::steady_now() const {
  std::lock_guard g(impl_->m);
  return steady_clock::time_point(milliseconds(impl_->steady_ms));
}

bool FakeClock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, milliseconds d,
                         const std::function<bool()>& pred) {
  std::int64_t deadline;
  {
    std::lock_guard g(impl_->m);
    deadline = impl_->steady_ms + d.count();
    impl_->waiters.insert(&cv);
  }
  bool result;
  while (true) {
    if (pred()) {
      result = true;
      break;
    }
    std::int64_t now;
    {
      std::lock_guard g(impl_->m);
      now = impl_->steady_ms;
    }
    if (now >= deadline) {
      // The clock may have been advanced between the check above and the reading of `now`, so a
      // predicate that depends on the time is asked once more.
      result = pred();
      break;
    }
    cv.wait_for(lock, kSlice);
  }
  std::lock_guard g(impl_->m);
  // Erasing by iterator removes one entry; erasing by key would also drop other threads waiting on
  // the same variable.
  impl_->waiters.erase(impl_->waiters.find(&cv));
  return result;
}

void FakeClock::sleep_for(milliseconds d) {
  std::unique_lock g(impl_->m);
  std::int64_t deadline = impl_->steady_ms + d.count();
  ++impl_->sleeping;
  impl_->sleeping_changed.notify_all();
  // Waits on the clock's own mutex, which advance() also takes, so no wake-up can be lost and no
  // slices are needed.
  impl_->sleepers.wait(g, [&] { return impl_->steady_ms >= deadline; });
  --impl_->sleeping;
}

std::size_t FakeClock::waiting() const {
  std::lock_guard g(impl_->m);
  return impl_->waiters.size() + impl_->sleeping;
}

bool FakeClock::wait_for_sleepers(std::size_t n, milliseconds limit) const {
  std::unique_lock g(impl_->m);
  return impl_->sleeping_changed.wait_for(g, limit, [&] { return impl_->sleeping >= n; });
}

void FakeClock::advance(milliseconds d) {
  std::lock_guard g(impl_->m);
  impl_->unix_ms += d.count();
  impl_->steady_ms += d.count();
  // Notified with the mutex held: a waiter must take it to remove its entry before wait_for
  // returns, so these pointers stay valid during the loop.
  for (auto* cv : impl_->waiters) cv->notify_all();
  impl_->sleepers.notify_all();
}

void FakeClock::set_unix_ms(std::int64_t unix_ms) {
  std::lock_guard g(impl_->m);
  impl_->unix_ms = unix_ms;
  // Waiters are woken because a predicate may read the wall time; sleepers aren't, since their
  // deadlines are in steady time, which hasn't moved.
  for (auto* cv : impl_->waiters) cv->notify_all();
}

std::string local_time_text(std::int64_t unix_seconds) {
  const auto f = local_fields(unix_seconds);
  if (!f) return "0000-00-00 00:00:00";
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", f->year, f->month, f->day, f->hour, f->minute,
                     f->second);
}

}  // namespace ostl::core
