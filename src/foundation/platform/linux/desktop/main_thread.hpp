#pragma once
// Work handed to the GLib main loop that the desktop host runs on the main thread.
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostl::platform::linux_ {

using PostMain = std::function<void(std::function<void()>)>;

// Runs `fn` on the thread that runs the default GLib main context, soon and in the order posted;
// safe from any thread. An exception leaving `fn` is written to stderr and dropped.
void post_to_glib_main(std::function<void()> fn);

// Runs `fn` on the GLib main thread and waits for it; runs it at once when already there. When
// the main loop has ended (or ends before `fn` starts), `fn` is not run and false is returned.
bool run_on_glib_main_and_wait(std::function<void()> fn);

// The desktop host tells when its loop runs, so that nobody waits for a loop that has ended.
void set_glib_main_running(bool running);

// The desktop host calls this on the thread that will run the loop, before the loop runs (the
// set-up runs there too, outside the loop).
void mark_glib_main_thread();
// Whether the calling thread is that thread (or, when none was marked, owns the default context).
bool on_glib_main_thread();
// Whether a thread was marked: a program without the desktop host's loop (a test) has none.
bool glib_main_thread_marked();

// Runs `fn` on the GLib main thread and answers what it returns; at once where no main thread
// was marked or its loop has ended. GSettings goes through this: its keyfile backend reloads its
// file from the main loop without its lock, so a use from another thread can lose a write or
// corrupt the backend's memory.
template <class F>
auto on_glib_main(F&& fn) -> decltype(fn()) {
  if constexpr (std::is_void_v<decltype(fn())>) {
    if (!glib_main_thread_marked() || !run_on_glib_main_and_wait(fn)) fn();
  } else {
    std::optional<decltype(fn())> out;
    if (!glib_main_thread_marked() || !run_on_glib_main_and_wait([&] { out.emplace(fn()); })) out.emplace(fn());
    return std::move(*out);
  }
}

}  // namespace ostl::platform::linux_
