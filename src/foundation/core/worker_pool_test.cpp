/*
 * Checks run_jobs and worker_count by what the jobs themselves can observe: they count their runs
 * and note their thread's id and name, which the tests then compare with the job count, the width
 * and the pool's name. Another test throws from one job and reads the answer, and the last pins
 * the limits of worker_count.
 */
#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/threads.hpp"

namespace ostl::core {
namespace {

TEST(WorkerPool, EveryJobRunsOnceOnNoMoreThreadsThanAsked) {
  struct Case {
    std::size_t count, width;
  } cases[] = {{0, 1}, {1, 1}, {1, 4}, {10, 4}, {3, 8}, {200, 3}};
  for (const Case& c : cases) {
    // Atomic because pool threads add to it without the mutex, which guards just the two sets.
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mu;
    std::set<std::thread::id> threads;
    std::set<std::string> names;
    auto failure = run_jobs("pool-test", c.count, c.width, [&](std::size_t i) {
      ++runs[i];
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
      names.insert(current_thread_name());
    });
    EXPECT_FALSE(failure) << *failure;
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i], 1) << "job " << i << " of " << c.count;
    EXPECT_LE(threads.size(), c.width) << c.count << " jobs";
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));  // the pool's own threads
    // With no jobs nothing inserts a name, so the {0, 1} case leaves the set empty.
    if (c.count > 0) {
      EXPECT_EQ(names, std::set<std::string>{"pool-test"});
    }
  }
}

TEST(WorkerPool, AThrowingJobEndsItsThreadAndIsTheAnswer) {
  constexpr std::size_t kJobs = 40;
  std::vector<std::atomic<int>> runs(kJobs);
  auto failure = run_jobs("pool-test", kJobs, 2, [&](std::size_t i) {
    // Counted before the throw, so job 3 also shows one run in the final loop.
    ++runs[i];
    if (i == 3) throw std::runtime_error("job 3 broke");
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "job 3 broke");
  // The other thread took every job left.
  for (std::size_t i = 0; i < kJobs; ++i) EXPECT_EQ(runs[i], 1) << "job " << i;
}

TEST(WorkerPool, WorkerCount) {
  // hardware_concurrency may answer 0 when it can't tell; 4 is expected then.
  const std::size_t cpus = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 4;
  EXPECT_EQ(worker_count(0), 1u);
  EXPECT_EQ(worker_count(1), 1u);
  EXPECT_EQ(worker_count(100000), cpus);
  EXPECT_EQ(worker_count(2), std::min<std::size_t>(2, cpus));
}

}  // namespace
}  // namespace ostl::core
