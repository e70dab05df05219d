#pragma once
// Process ids, below the files (temporary names carry the writer's id) and the child processes.

namespace ostl::core {

// This process's id.
int current_process_id();
// Whether a process with this id runs now (ours or another user's).
bool process_running(int pid);

}  // namespace ostl::core
