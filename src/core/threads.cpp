#include "core/threads.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/log.hpp"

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
  if (!t_name.empty()) {
    // The system keeps at most 15 bytes; cut on a byte count, which is all it takes.
    std::string shortname = t_name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortname.c_str());
  }
  const auto& w = start->where;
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
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
}

void Thread::detach() {
  if (!started_) return;
  started_ = false;
  pthread_detach(static_cast<pthread_t>(handle_));
}

Thread spawn_thread(std::string name, std::function<void()> fn, std::size_t stack, std::source_location where) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
  rc = pthread_attr_setstacksize(&attr, stack);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
  }
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(fn), where});
  pthread_t handle{};
  rc = pthread_create(&handle, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  start.release();  // owned by the new thread now
  Thread t;
  t.handle_ = static_cast<unsigned long>(handle);
  t.started_ = true;
  return t;
}

const char* current_thread_name_raw() noexcept {
  if (!t_name.empty()) return t_name.c_str();
  // A program that never marked a thread still has its initial thread, whose id is the pid's.
  bool is_main = g_main_marked.load() ? t_is_main : static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
  if (is_main) return "main";
  return "background";
}

std::string current_thread_name() { return current_thread_name_raw(); }

void mark_main_thread() {
  t_is_main = true;
  g_main_marked.store(true);
}

}  // namespace ostl::core
