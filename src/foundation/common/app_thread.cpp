/*
 * Runs a body on its own thread and ties that thread's end to the App's teardown. The wait
 * function handed to the body and the teardown handler share one stop state, so teardown wakes a
 * sleeping body before joining it.
 */
#include "common/app_thread.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/clock.hpp"
#include "core/threads.hpp"
#include "shell/app.hpp"

namespace ostl::common {

void start_app_thread(shell::App& app, std::string name, std::function<void(const StopWait&)> body) {
  struct Stop {
    std::mutex mu;
    std::condition_variable cv;
    bool requested = false;
  };
  auto stop = std::make_shared<Stop>();
  auto thread = std::make_shared<core::Thread>(core::spawn_thread(std::move(name), [&app, stop, body = std::move(body)] {
    const StopWait wait = [&app, stop](std::chrono::milliseconds d) {
      std::unique_lock lock(stop->mu);
      return !app.clock().wait_for(lock, stop->cv, d, [&] { return stop->requested; });
    };
    body(wait);
  }));
  app.on_teardown([stop, thread] {
    {
      // The flag changes under the lock so that a waiter can't miss the wake-up between checking
      // it and going to sleep.
      std::lock_guard lock(stop->mu);
      stop->requested = true;
    }
    stop->cv.notify_all();
    if (thread->joinable()) thread->join();
  });
}

}  // namespace ostl::common
