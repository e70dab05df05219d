/*
 * Runs a function on a new system thread and ties that thread's lifetime to a movable handle.
 * spawn_thread packs the name, function and call site into a heap object, thread_main takes it
 * over on the new thread, and Thread later joins or detaches exactly once, with started_ as the
 * guard.
 */
#include "core/threads.hpp"

#include <memory>

#include "core/log.hpp"
#include "core/threads_os.hpp"

namespace ostl::core {

namespace {

struct Start {
  std::string name;
  std::function<void()> fn;
  std::source_location where;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) detail::set_system_thread_name(start->name);
  set_current_thread_name(start->name);
  prepare_crash_stack();
  const auto& w = start->where;
  // An exception leaving a thread's entry function would end the whole process, so both handlers
  // stop it here.
  try {
    start->fn();
  } catch (const std::exception& e) {
    record_panic_at(w.file_name(), w.line(), w.column(), e.what());
  } catch (...) {
    record_panic_at(w.file_name(), w.line(), w.column(), "unknown exception");
  }
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& o) noexcept : handle_(o.handle_), started_(o.started_) {
  o.handle_ = 0;
  o.started_ = false;
}

Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    // Assigning over a running thread blocks until that thread ends.
    if (started_) join();
    handle_ = o.handle_;
    started_ = o.started_;
    o.handle_ = 0;
    o.started_ = false;
  }
  return *this;
}

Thread::~Thread() {
  if (started_) join();
}

void Thread::join() {
  if (!started_) return;
  started_ = false;
  detail::join_thread(handle_);
}

void Thread::detach() {
  if (!started_) return;
  started_ = false;
  detail::detach_thread(handle_);
}

Thread spawn_thread(std::string name, std::function<void()> fn, std::size_t stack, std::source_location where) {
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(fn), where});
  unsigned long handle = detail::start_thread(stack, thread_main, start.get());
  // Released only after a successful start: if start_thread throws, the unique_ptr still frees the
  // object. The new thread may already have deleted it by now, so it must not be read here.
  start.release();  // owned by the new thread now
  Thread t;
  t.handle_ = handle;
  t.started_ = true;
  return t;
}

}  // namespace ostl::core
