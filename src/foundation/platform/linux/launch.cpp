#include "platform/linux/launch.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/spawn_posix.hpp"
#include "core/threads.hpp"

namespace ostl::platform::linux_ {

std::expected<LaunchResult, core::Error> launch(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds wait, std::function<void(int)> late_exit) {
  const core::Error not_found(core::ErrorKind::NotFound, "not found");
  if (argv.empty()) return std::unexpected(not_found);
  auto program = core::find_on_path(argv[0]);
  if (!program) return std::unexpected(not_found);

  // Every standard stream on /dev/null, a session of its own.
  core::posix::SpawnSetup setup;
  setup.detach = core::posix::SpawnSetup::Detach::own_session;
  auto spawned = core::posix::spawn(*program, argv, setup);
  if (!spawned) {
    const int rc = spawned.error();
    return std::unexpected(rc == ENOENT ? not_found : core::Error(core::files::errno_text(rc)));
  }
  const pid_t pid = *spawned;

  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      if (WIFEXITED(status)) return LaunchResult{WEXITSTATUS(status)};
      return LaunchResult{-1};
    }
    if (w < 0 && errno != EINTR) return LaunchResult{std::nullopt};
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Still running (a launcher that waits for the program it started): leave it, and reap it
  // later so it does not stay a zombie. The waiter touches nothing but the pid.
  try {
    core::spawn_thread("reap", [pid, late_exit = std::move(late_exit)] {
      int status = 0;
      pid_t w;
      while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (w == pid && late_exit) late_exit(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
  } catch (const std::exception&) {
  }
  return LaunchResult{std::nullopt};
}

}  // namespace ostl::platform::linux_
