#pragma once
// Child processes: argument vectors only, stdin from /dev/null, both pipes drained.
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/process_id.hpp"

namespace ostl::core {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no "/"
  std::map<std::string, std::string> env_set;  // added to (or replacing in) the inherited environment
  std::vector<std::string> env_unset;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::chrono::milliseconds> timeout;  // the child (and its group) is killed after this
  std::optional<std::string> stdin_text;  // fed to stdin instead of /dev/null
};

struct ProcessResult {
  int exit_code = -1;      // -1 when ended by a signal
  int signal = 0;          // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs the child to its end. The error is for a child that could not be started at all:
// "not found" when the program does not exist, else the system's message.
std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec);

// A child watched for at most `limit` and then left running: stdin, stdout and stderr on
// /dev/null (nothing is read from it), no other descriptor inherited, its own process group. It is
// looked at every 100 ms (the first look at once). A stop during the watch ends it like the
// children of run_process; a child still running at the limit is the user's from then on: it
// leaves the stop list, outlives the program and is reaped by its own id when it ends.
struct LimitedRun {
  int pid = -1;
  // The exit code (128 + the signal when one ended it); none when it was still running.
  std::optional<int> exit_code;
};
// The error is the system's message when the child could not be started (a missing program too).
std::expected<LimitedRun, std::string> run_with_limit(const ProcessSpec& spec, std::chrono::milliseconds limit);

// Starts a program the user asked for and does not wait: a session of its own (no signal meant
// for this program or its terminal reaches it), every standard stream on /dev/null, never on the
// stop list, reaped by its own id when it ends. The error is "not found" for a missing program,
// else the system's message.
std::expected<int, std::string> start_detached(const ProcessSpec& spec);

// Ending the program (Quit, a stop signal): every child that run_process is running is ended with
// its group, and from now on run_process starts none ("the program is stopping"); long work
// inside the process looks at stop_requested() between its steps. It can't be taken back.
void stop_all_children();
bool stop_requested();
inline constexpr const char* kStoppingText = "the program is stopping";

// The full path of `program` on PATH, when there.
std::optional<std::filesystem::path> find_on_path(const std::string& program);


// This process's environment as "KEY=value" entries.
std::vector<std::string> environment_entries();
// Sets or removes one variable of this process's environment (tests and start-up only: no other
// thread may read the environment meanwhile).
void set_environment_variable(const std::string& name, const std::string& value);
void unset_environment_variable(const std::string& name);

// The argument vector that runs `command` with the system's command interpreter (a command the
// user wrote, never one made from outside text).
std::vector<std::string> shell_command_argv(std::string command);

// A child that runs beside the caller (a server under test, say): stdin from /dev/null, stdout
// read as it comes, stderr shared with this process. The destructor kills and reaps it when it
// is still running.
class RunningProcess {
 public:
  // `env` replaces the whole environment. The error is the system's message.
  static std::expected<RunningProcess, std::string> start(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          const std::vector<std::string>& env);
  RunningProcess(RunningProcess&& o) noexcept;
  RunningProcess& operator=(RunningProcess&&) = delete;
  RunningProcess(const RunningProcess&) = delete;
  ~RunningProcess();

  // The next line of stdout without its line feed, within `limit`; nothing at its end or past it.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // Everything left on stdout, up to its end.
  std::string rest_of_output();
  // The exit code (128 + the signal when one ended it) once it ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Asks it to end as the system does at a shutdown (SIGTERM); false when it could not be asked.
  bool request_stop();

 private:
  RunningProcess() = default;
  int pid_ = -1;
  files::UniqueFd out_;
  bool exited_ = false;
  std::string buffer_;
};

// Whether this process runs with the administrator's rights (file permissions don't bind it).
bool running_as_superuser();

}  // namespace ostl::core
