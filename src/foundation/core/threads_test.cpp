/*
 * Checks spawn_thread and Thread against real threads: naming, stack size, exceptions and moves.
 * The lambdas write to locals of the test by reference, so each result is read only after a join
 * has ended the writer.
 */
#include "core/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace ostl::core {
namespace {

TEST(SpawnThread, RunsWithItsNameAndStack) {
  std::string seen, system_name;
  std::size_t stack = 0;
  auto t = spawn_thread("worker-with-a-long-name", [&] {
    seen = current_thread_name();
    system_name = system_thread_name();
    stack = current_stack_size();
  });
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_FALSE(t.joinable());
  EXPECT_EQ(seen, "worker-with-a-long-name");
  EXPECT_EQ(system_name, "worker-with-a-l");  // the system keeps 15 bytes
  EXPECT_GE(stack, kThreadStack);
}

TEST(SpawnThread, UnnamedThreadIsBackground) {
  std::string seen;
  spawn_thread("", [&] { seen = current_thread_name(); }).join();
  EXPECT_EQ(seen, "background");
}

// Reaching the second spawn is the real check, since an uncaught exception in the first thread
// would have terminated the test program.
TEST(SpawnThread, ExceptionDoesNotEscape) {
  std::atomic<bool> after{false};
  auto t = spawn_thread("thrower", [] { throw std::runtime_error("boom"); });
  t.join();
  spawn_thread("next", [&] { after = true; }).join();
  EXPECT_TRUE(after);
}

TEST(SpawnThread, MoveAndDestructorJoin) {
  std::atomic<int> runs{0};
  {
    Thread a = spawn_thread("a", [&] { ++runs; });
    Thread b = std::move(a);
    EXPECT_FALSE(a.joinable());
    EXPECT_TRUE(b.joinable());
  }
  // Leaving the block destroys b, whose destructor joins, so the increment is complete here; the
  // moved-from a has nothing to join.
  EXPECT_EQ(runs.load(), 1);
}

TEST(CurrentThreadName, MainThread) {
  mark_main_thread();
  EXPECT_EQ(current_thread_name(), "main");
}

}  // namespace
}  // namespace ostl::core
