#pragma once
// Starting a child with posix_spawn, shared by core/process_posix.cpp and platform/linux: the
// one place that sets up the child's streams, signal mask and dispositions.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ostl::core::posix {

struct SpawnSetup {
  enum class Detach { none, own_group, own_session };
  // Descriptors that become the child's stdin, stdout and stderr; -1 gives it /dev/null.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  const std::filesystem::path* cwd = nullptr;
  const std::vector<std::string>* env = nullptr;  // "KEY=value" entries; this process's when null
  // A group of its own lets a time limit end whatever the child started; a session of its own
  // keeps a launcher's programs alive when it ends.
  Detach detach = Detach::none;
};

// Starts `program` with `argv`; the child's signal mask is empty and SIGPIPE, SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGCHLD are at their defaults. The child's pid, or the errno.
std::expected<int, int> spawn(const std::filesystem::path& program, const std::vector<std::string>& argv,
                              const SpawnSetup& setup);

}  // namespace ostl::core::posix
