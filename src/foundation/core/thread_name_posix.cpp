#include "core/thread_name_os.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace ostl::core::detail {

bool is_initial_thread() {
  // The initial thread's id is the pid's.
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

}  // namespace ostl::core::detail
