/*
 * Starts named threads, reports exceptions that escape them, and answers what the current thread
 * is called. spawn_thread packs the name, function and call site into a heap object that
 * thread_main takes over. The Thread handle joins on destruction unless it was joined, detached or
 * moved from.
 */
#include "core/threads.hpp"

#include <atomic>
#include <memory>

#include "core/log.hpp"
#include "core/threads_os.hpp"

namespace ostl::core {

namespace {

thread_local std::string t_name;
thread_local bool t_is_main = false;
std::atomic<bool> g_main_marked{false};

struct Start {
  std::string name;
  std::function<void()> fn;
  std::source_location where;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  t_name = start->name;
  if (!t_name.empty()) detail::set_system_thread_name(t_name);
  prepare_crash_stack();
  const auto& w = start->where;
  // An exception must not leave the thread's entry function; it is recorded against the place that
  // called spawn_thread.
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
    // The thread held so far is joined before its handle is overwritten, so assignment can block.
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
  // Clearing the flag first keeps a later join or the destructor from using the handle twice.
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
  // If this throws, the unique_ptr still owns the Start and frees it.
  unsigned long handle = detail::start_thread(stack, thread_main, start.get());
  start.release();  // owned by the new thread now
  Thread t;
  t.handle_ = handle;
  t.started_ = true;
  return t;
}

// The pointer may lead into the calling thread's own t_name, so it must not outlive that thread.
const char* current_thread_name_raw() noexcept {
  if (!t_name.empty()) return t_name.c_str();
  // A program that never marked a thread still has its initial thread.
  bool is_main = g_main_marked.load() ? t_is_main : detail::is_initial_thread();
  if (is_main) return "main";
  return "background";
}

std::string current_thread_name() { return current_thread_name_raw(); }

void mark_main_thread() {
  t_is_main = true;
  g_main_marked.store(true);
}

}  // namespace ostl::core
