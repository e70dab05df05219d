#pragma once
// A worker pool for command tasks and a separate blocking pool for long work.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace ostl::shell {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking_max = 64);
  ~Runtime();  // stops taking work, finishes what was queued, joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task on the worker pool.
  void spawn(std::function<void()> task);
  // Runs `fn` on the blocking pool (which grows up to its maximum) and returns its future.
  template <class F>
  auto run_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut;
  }
  void spawn_blocking(std::function<void()> task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostl::shell
