#include "core/thread_name.hpp"

#include <atomic>
#include <utility>

#include "core/thread_name_os.hpp"

namespace ostl::core {

namespace {

thread_local std::string t_name;
thread_local bool t_is_main = false;
std::atomic<bool> g_main_marked{false};

}  // namespace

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

void set_current_thread_name(std::string name) { t_name = std::move(name); }

}  // namespace ostl::core
