#include "platform/linux/desktop/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ostl::platform::linux_ {
namespace {

// Turns the default context on this thread until `done`.
template <class F>
void iterate_until(F done) {
  while (!done()) g_main_context_iteration(nullptr, FALSE);
}

TEST(GlibMain, PostedWorkRunsInOrderOnTheMainThread) {
  mark_glib_main_thread();
  set_glib_main_running(true);
  std::vector<int> order;
  std::atomic<bool> waited{false};
  std::thread worker([&] {
    EXPECT_FALSE(on_glib_main_thread());
    for (int i = 0; i < 5; ++i) post_to_glib_main([&order, i] { order.push_back(i); });
    EXPECT_TRUE(run_on_glib_main_and_wait([&] {
      EXPECT_TRUE(on_glib_main_thread());
      order.push_back(99);
    }));
    waited = true;
  });
  iterate_until([&] { return waited.load(); });
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
  // On the main thread itself the work runs at once.
  bool now = false;
  EXPECT_TRUE(run_on_glib_main_and_wait([&] { now = true; }));
  EXPECT_TRUE(now);
}

TEST(GlibMain, NobodyWaitsForALoopThatHasEnded) {
  mark_glib_main_thread();
  set_glib_main_running(false);
  std::atomic<bool> ran{false};
  std::thread worker([&] { EXPECT_FALSE(run_on_glib_main_and_wait([&] { ran = true; })); });
  worker.join();
  // A loop that turns later still leaves the abandoned work undone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
  set_glib_main_running(true);
}

}  // namespace
}  // namespace ostl::platform::linux_
