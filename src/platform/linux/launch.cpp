/*
 * Starts a program detached from this process's session, streams and signal settings, then polls
 * for its exit until the wait is over. A program that ends in time has its status returned at
 * once. One that is still running is handed to a detached thread, which collects its exit status
 * later.
 */
#include "platform/linux/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/threads.hpp"

extern char** environ;

namespace ostl::platform::linux_ {

std::expected<LaunchResult, std::string> launch(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds wait) {
  if (argv.empty()) return std::unexpected(std::string("not found"));
  auto program = core::find_on_path(argv[0]);
  if (!program) return std::unexpected(std::string("not found"));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  // Ignored signals and the signal mask survive exec, so without these resets the new program
  // would inherit this process's choices.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  // The pointers refer to the strings in args, so args must stay unchanged until posix_spawn
  // returns.
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and doesn't report it through errno.
  if (rc != 0) return std::unexpected(rc == ENOENT ? std::string("not found") : core::files::errno_text(rc));

  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      if (WIFEXITED(status)) return LaunchResult{WEXITSTATUS(status)};
      // Ended by a signal, so there is no exit code; -1 can't be mistaken for one, as those run
      // from 0 to 255.
      return LaunchResult{-1};
    }
    if (w < 0 && errno != EINTR) return LaunchResult{std::nullopt};
    // Tested after waitpid, so even a wait of zero checks the program once.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Still running (a launcher that waits for the program it started): leave it, and reap it
  // later so it does not stay a zombie. The waiter touches nothing but the pid.
  try {
    core::spawn_thread("reap", [pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::exception&) {
  }
  return LaunchResult{std::nullopt};
}

}  // namespace ostl::platform::linux_
