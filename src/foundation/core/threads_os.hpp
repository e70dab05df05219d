#pragma once
// What core/threads.cpp needs from the system (threads_posix.cpp).
#include <cstddef>
#include <string>

namespace ostl::core::detail {

// Starts `entry(arg)` on a new joinable thread with a stack of at least `stack` bytes; the
// thread's handle. Throws std::system_error when it can't.
unsigned long start_thread(std::size_t stack, void* (*entry)(void*), void* arg);
void join_thread(unsigned long handle);
void detach_thread(unsigned long handle);
// Gives the calling thread its name as the system's tools show it (cut to what the system keeps).
void set_system_thread_name(const std::string& name);

}  // namespace ostl::core::detail
