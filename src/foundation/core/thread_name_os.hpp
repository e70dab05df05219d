#pragma once
// What core/thread_name.cpp needs from the system (thread_name_posix.cpp).

namespace ostl::core::detail {

// Whether the calling thread is the process's initial thread.
bool is_initial_thread();

}  // namespace ostl::core::detail
