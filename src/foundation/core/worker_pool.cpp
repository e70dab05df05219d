/*
 * Spreads numbered jobs over short-lived threads that share one atomic counter, so a fast thread
 * simply takes more indices. Failures from jobs and from thread starts go into one mutex-guarded
 * slot that keeps the first.
 */
#include "core/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/threads.hpp"

namespace ostl::core {

std::size_t worker_count(std::size_t jobs) {
  unsigned cpus = std::thread::hardware_concurrency();
  if (cpus == 0) cpus = 4;
  // With 8 processors, 3 jobs give 3 threads and 0 jobs give 1.
  return std::max<std::size_t>(1, std::min<std::size_t>(cpus, jobs));
}

std::optional<std::string> run_jobs(const std::string& name, std::size_t count, std::size_t width,
                                    const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mu;
  std::optional<std::string> failure;
  auto fail = [&](std::string why) {
    std::lock_guard lock(failure_mu);
    if (!failure) failure = std::move(why);
  };
  auto work = [&] {
    try {
      // fetch_add hands each index to one thread only; values at or past count end the loop.
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) job(i);
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown exception");
    }
  };
  // No more threads than jobs, but one even for none.
  width = std::clamp<std::size_t>(width, 1, std::max<std::size_t>(count, 1));
  std::vector<Thread> threads;
  threads.reserve(width);
  for (std::size_t t = 0; t < width; ++t) {
    try {
      threads.push_back(spawn_thread(name, work));
    } catch (const std::exception& e) {
      fail(e.what());
      break;
    }
  }
  if (threads.empty()) work();
  // The threads use this function's locals by reference, so all must end before it returns; after
  // that, failure can be read without the lock.
  for (auto& t : threads) t.join();
  return failure;
}

}  // namespace ostl::core
