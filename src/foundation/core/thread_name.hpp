#pragma once
// The names the crash log gives threads; below the log, which writes them, and the threads,
// which set them.
#include <string>

namespace ostl::core {

// The current thread's name as the crash log writes it: its own name, else "main" on the
// program's main thread, else "background".
std::string current_thread_name();
// The same name without allocating, for signal handlers; valid while the thread lives.
const char* current_thread_name_raw() noexcept;
// Marks the calling thread as the program's main thread (called once from main).
void mark_main_thread();
// Names the calling thread (spawn_thread does it for the threads it starts).
void set_current_thread_name(std::string name);

}  // namespace ostl::core
