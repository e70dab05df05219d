#pragma once
// Child processes: argument vectors only, stdin from /dev/null, both pipes drained.
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// The full path of `program` on PATH, when there.
std::optional<std::filesystem::path> find_on_path(const std::string& program);

// This process's id.
int current_process_id();

// Whether this process runs with the administrator's rights (file permissions don't bind it).
bool running_as_superuser();

}  // namespace ostl::core
