#include "shell/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/log.hpp"
#include "core/threads.hpp"

namespace ostl::shell {
namespace {

// An idle blocking thread waits this long for more work before it ends.
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

// A task's exception must not end its pool thread; it is written to the crash log instead.
void run_guarded(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    core::record_panic(std::source_location::current(), e.what());
  } catch (...) {
    core::record_panic(std::source_location::current(), "unknown exception");
  }
}

}  // namespace

struct Runtime::Impl {
  std::mutex mu;
  bool stopping = false;

  // Worker pool: a fixed number of threads.
  std::condition_variable work_cv;
  std::deque<std::function<void()>> work;
  std::vector<core::Thread> workers;

  // Blocking pool: grows on demand up to blocking_max, idle threads end after a while.
  std::condition_variable blocking_cv;
  std::deque<std::function<void()>> blocking;
  std::size_t blocking_max = 0;
  std::size_t blocking_idle = 0;
  std::size_t blocking_next_id = 0;
  std::map<std::size_t, core::Thread> blocking_threads;
  std::vector<std::size_t> blocking_finished;  // ended threads waiting to be joined

  void worker_loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu);
        work_cv.wait(lock, [&] { return stopping || !work.empty(); });
        if (work.empty()) return;  // stopping, and everything queued has run
        task = std::move(work.front());
        work.pop_front();
      }
      run_guarded(task);
    }
  }

  void blocking_loop(std::size_t id) {
    std::unique_lock lock(mu);
    for (;;) {
      ++blocking_idle;
      bool woke = blocking_cv.wait_for(lock, kBlockingKeepAlive,
                                       [&] { return stopping || !blocking.empty(); });
      --blocking_idle;
      if (blocking.empty()) {
        if (stopping || !woke) {
          // Joined by the next spawn_blocking or by the destructor; never by itself.
          blocking_finished.push_back(id);
          return;
        }
        continue;
      }
      auto task = std::move(blocking.front());
      blocking.pop_front();
      lock.unlock();
      run_guarded(task);
      lock.lock();
    }
  }

  // With `mu` held: joins the threads that have ended. Their loops have returned already (or
  // are about to, holding no lock), so the join is short.
  std::vector<core::Thread> take_finished() {
    std::vector<core::Thread> done;
    for (auto id : blocking_finished) {
      auto it = blocking_threads.find(id);
      if (it != blocking_threads.end()) {
        done.push_back(std::move(it->second));
        blocking_threads.erase(it);
      }
    }
    blocking_finished.clear();
    return done;
  }
};

Runtime::Runtime(std::size_t workers, std::size_t blocking_max) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = 1;
  impl_->blocking_max = blocking_max == 0 ? 1 : blocking_max;
  for (std::size_t i = 0; i < workers; ++i) {
    impl_->workers.push_back(core::spawn_thread(fmt::format("worker-{}", i), [this] { impl_->worker_loop(); }));
  }
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->work_cv.notify_all();
  impl_->blocking_cv.notify_all();
  for (auto& t : impl_->workers) t.join();
  // Blocking threads drain their queue before ending; join them all.
  std::map<std::size_t, core::Thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    threads = std::move(impl_->blocking_threads);
    impl_->blocking_threads.clear();
  }
  for (auto& [id, t] : threads) t.join();
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->work.push_back(std::move(task));
  }
  impl_->work_cv.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> task) {
  std::vector<core::Thread> finished;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    finished = impl_->take_finished();
    impl_->blocking.push_back(std::move(task));
    // Queued tasks beyond the idle threads need new threads, up to the maximum.
    if (impl_->blocking.size() > impl_->blocking_idle && impl_->blocking_threads.size() < impl_->blocking_max) {
      auto id = impl_->blocking_next_id++;
      impl_->blocking_threads.emplace(
          id, core::spawn_thread(fmt::format("blocking-{}", id), [this, id] { impl_->blocking_loop(id); }));
    }
  }
  impl_->blocking_cv.notify_one();
  for (auto& t : finished) t.join();
}

}  // namespace ostl::shell
