/*
 * Counts the wheel's running threads for each App. A start raises a shared count, the end of the
 * thread's body lowers it and wakes the waiters, and the wait blocks until it is zero.
 */
#include "wheel/threads.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/threads.hpp"
#include "shell/app.hpp"

namespace ostl::wheel {

namespace {

struct Live {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
};
struct WheelThreads {
  // Shared with each thread, so the count outlives this state if a thread is still ending.
  std::shared_ptr<Live> live = std::make_shared<Live>();
};

std::shared_ptr<Live> live_of(shell::App& app) {
  auto& states = app.states();
  if (!states.try_get<WheelThreads>()) states.manage<WheelThreads>();
  return states.get<WheelThreads>().with([](WheelThreads& t) { return t.live; });
}

}  // namespace

void start_wheel_thread(shell::App& app, std::string name, std::function<void()> fn) {
  std::shared_ptr<Live> live = live_of(app);
  {
    // Counted before the thread exists, so a wait right after a start can't see zero.
    std::lock_guard g(live->mu);
    ++live->count;
  }
  auto body = [live, fn = std::move(fn)] {
    struct Done {
      Live& l;
      ~Done() {
        std::lock_guard g(l.mu);
        --l.count;
        l.cv.notify_all();
      }
    } done{*live};
    fn();
  };
  try {
    core::spawn_thread(std::move(name), std::move(body)).detach();
  } catch (...) {
    // No body will run to lower the count, so it is taken back here.
    std::lock_guard g(live->mu);
    --live->count;
    throw;
  }
}

void wait_wheel_threads(shell::App& app) {
  std::shared_ptr<Live> live = live_of(app);
  std::unique_lock g(live->mu);
  live->cv.wait(g, [&] { return live->count == 0; });
}

}  // namespace ostl::wheel
