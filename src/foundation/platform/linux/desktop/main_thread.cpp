/*
 * Each posted closure crosses into GLib as a heap-allocated function that an idle source runs once
 * and then frees. Waiting builds on posting: the caller and the closure share one state block, and
 * a flag raised when the loop ends lets the caller give up on work that hasn't begun. Until a main
 * thread is marked, ownership of the default context decides who counts as being on it.
 */
#include "platform/linux/desktop/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace ostl::platform::linux_ {
namespace {

// Exceptions stop here because they must not unwind through GLib's C frames.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main-thread task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_glib_main(std::function<void()> fn) {
  // Idle sources of one priority run in the order they were added. G_PRIORITY_DEFAULT keeps
  // posted work from waiting behind redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

namespace {
std::atomic<bool> g_marked{false};
std::thread::id g_main_id;
}  // namespace

void mark_glib_main_thread() {
  // Written before the release store, so a thread that sees the flag set also sees this id.
  g_main_id = std::this_thread::get_id();
  g_marked.store(true, std::memory_order_release);
}

bool glib_main_thread_marked() { return g_marked.load(std::memory_order_acquire); }

bool on_glib_main_thread() {
  if (g_marked.load(std::memory_order_acquire)) return std::this_thread::get_id() == g_main_id;
  return g_main_context_is_owner(g_main_context_default()) != 0;
}

namespace {
std::atomic<bool> g_ended{false};
}  // namespace

void set_glib_main_running(bool running) { g_ended.store(!running); }

bool run_on_glib_main_and_wait(std::function<void()> fn) {
  if (on_glib_main_thread()) {
    fn();
    return true;
  }
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool done = false;
    bool abandoned = false;
  };
  // Shared, because a caller that gives up returns while the closure may still be queued.
  auto wait = std::make_shared<Wait>();
  post_to_glib_main([wait, fn = std::move(fn)] {
    {
      std::lock_guard lock(wait->mu);
      if (wait->abandoned) return;
      wait->started = true;
    }
    // A destructor sets `done`, so an `fn` that throws still wakes the caller, which then gets
    // true.
    struct Done {
      Wait& w;
      ~Done() {
        std::lock_guard lock(w.mu);
        w.done = true;
        w.cv.notify_all();
      }
    } done{*wait};
    fn();
  });
  std::unique_lock lock(wait->mu);
  while (!wait->done) {
    wait->cv.wait_for(lock, std::chrono::milliseconds(100));
    // Ending the loop doesn't notify `cv`, hence the 100 ms wake-ups. Work that has started is
    // waited out, as it may use the caller's locals.
    if (!wait->started && g_ended.load()) {
      wait->abandoned = true;
      return false;
    }
  }
  return true;
}

}  // namespace ostl::platform::linux_
