#pragma once
// For the tests that need the X server, the session bus and the window manager that
// tests/desktop/run.sh starts: they run only when it sets OSTL_DESKTOP_TESTS=1, so a plain test
// run never types into a person's desktop.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "core/testing.hpp"

namespace ostl::platform::linux_::testing {

inline bool x_tests_enabled() {
  const char* on = std::getenv("OSTL_DESKTOP_TESTS");
  const char* display = std::getenv("DISPLAY");
  return on && std::string_view(on) == "1" && display && *display;
}

#define OSTL_NEEDS_X_SERVER()                                                             \
  do {                                                                                    \
    if (!::ostl::platform::linux_::testing::x_tests_enabled())                            \
      GTEST_SKIP() << "needs the X session of tests/desktop/run.sh (OSTL_DESKTOP_TESTS=1)"; \
  } while (0)

// Runs an outside tool (xdotool, xclip, import); its standard output, or "" when it failed.
inline core::ProcessResult tool(std::vector<std::string> argv, std::string input = {},
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  core::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = timeout;
  if (!input.empty()) spec.stdin_text = std::move(input);
  auto r = core::run_process(spec);
  return r ? *r : core::ProcessResult{};
}

using core::testing::eventually;

// Turns this thread's GLib loop until `done()` or the time is up; returns done(). Between checks
// the loop sleeps until it has something to handle, so another thread that makes `done()` true
// wakes it with g_main_context_wakeup(nullptr).
template <class F>
bool loop_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  bool over = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer over_flag) -> gboolean {
        *static_cast<bool*>(over_flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done() || over) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!over) g_source_remove(timer);
  return done();
}

}  // namespace ostl::platform::linux_::testing
