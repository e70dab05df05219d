/*
 * Asks the kernel for this process's id and for whether a given id is in use.
 */
#include "core/process_id.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ostl::core {

int current_process_id() { return static_cast<int>(::getpid()); }

// Signal 0 only probes: EPERM still proves the process exists, and ids below 1 would address
// groups.
bool process_running(int pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace ostl::core
