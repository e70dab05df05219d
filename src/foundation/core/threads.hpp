#pragma once
#include <cstddef>
#include <functional>
#include <source_location>
#include <string>

#include "core/thread_name.hpp"

namespace ostl::core {

inline constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

// A joinable thread with a name and a stack of its own size. Every exception that leaves `fn`
// is caught and written to the crash log as a panic of this thread.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();  // joins when still joinable
  bool joinable() const { return started_; }
  void join();
  void detach();

 private:
  friend Thread spawn_thread(std::string, std::function<void()>, std::size_t, std::source_location);
  unsigned long handle_ = 0;
  bool started_ = false;
};

// Starts `fn` on a new thread named `name` (at most 15 bytes are kept by the system).
// Throws std::system_error when the thread can't be started. A panic is recorded at `where`.
Thread spawn_thread(std::string name, std::function<void()> fn, std::size_t stack = kThreadStack,
                    std::source_location where = std::source_location::current());

// The calling thread's name as the system holds it, and the size of its stack (0 when unknown).
std::string system_thread_name();
std::size_t current_stack_size();

}  // namespace ostl::core
