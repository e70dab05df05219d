/*
 * Starts child processes from a ProcessSpec and keeps a process-wide register of running children,
 * so that they can be ended together. The three start functions resolve argv[0] through
 * find_on_path and then hand over to the system layer in detail. That layer builds the environment
 * with merged_environment and reports children through enter_child and leave_child. One mutex
 * guards the set of pids, while the stop flag is atomic so that stop_requested can read it without
 * the lock.
 */
#include "core/process.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/process_os.hpp"

namespace ostl::core {

namespace fs = std::filesystem;

namespace detail {

// Removal wins over setting: a name in both env_unset and env_set ends up absent. With A=1 and B=2
// inherited, A set to 3 and B unset, the result is just A=3.
std::vector<std::string> merged_environment(const std::vector<std::string>& inherited, const ProcessSpec& spec) {
  std::set<std::string> drop(spec.env_unset.begin(), spec.env_unset.end());
  // Names about to be set are dropped from the inherited entries too, so the old and new values
  // don't both reach the child.
  for (const auto& [k, v] : spec.env_set) drop.insert(k);
  std::vector<std::string> env;
  for (const std::string& entry : inherited) {
    auto eq = entry.find('=');
    // For an entry without "=", eq is npos and substr yields the whole entry as the name.
    if (!drop.count(entry.substr(0, eq))) env.push_back(entry);
  }
  std::set<std::string> unset(spec.env_unset.begin(), spec.env_unset.end());
  for (const auto& [k, v] : spec.env_set)
    if (!unset.count(k)) env.push_back(k + "=" + v);
  return env;
}

}  // namespace detail

namespace {

struct Children {
  std::mutex mu;
  std::set<int> running;
  std::atomic<bool> stopping{false};
};
Children& children() {
  static Children c;
  return c;
}

}  // namespace

namespace detail {

// Checking the flag and inserting under one lock leaves no gap: a pid is either registered before
// stop_all_children walks the set, or refused with false.
bool enter_child(int pid) {
  Children& c = children();
  std::lock_guard lock(c.mu);
  if (c.stopping) return false;
  c.running.insert(pid);
  return true;
}

// Once the pid is erased, stop_all_children no longer signals its group; erasing an unknown pid
// does nothing.
void leave_child(int pid) {
  Children& c = children();
  std::lock_guard lock(c.mu);
  c.running.erase(pid);
}

void allow_children_again() { children().stopping = false; }

}  // namespace detail

void stop_all_children() {
  Children& c = children();
  std::lock_guard lock(c.mu);
  c.stopping = true;
  for (int pid : c.running) detail::end_child_group(pid);
}

bool stop_requested() { return children().stopping; }

std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(std::string("not found"));
  if (stop_requested()) return std::unexpected(std::string(kStoppingText));
  auto program = find_on_path(spec.argv[0]);
  if (!program) {
    // A path that exists but can't be run gets the system's message, a missing one "not found".
    std::error_code ec;
    if (spec.argv[0].find('/') != std::string::npos && fs::exists(path_from_utf8(spec.argv[0]), ec))
      return std::unexpected(files::errno_text(EACCES));
    return std::unexpected(std::string("not found"));
  }
  return detail::run_found(*program, spec);
}

// Unlike run_process, a missing program is reported with the system's ENOENT text, not "not
// found".
std::expected<LimitedRun, std::string> run_with_limit(const ProcessSpec& spec, std::chrono::milliseconds limit) {
  if (spec.argv.empty()) return std::unexpected(files::errno_text(ENOENT));
  if (stop_requested()) return std::unexpected(std::string(kStoppingText));
  auto program = find_on_path(spec.argv[0]);
  if (!program) {
    std::error_code ec;
    const bool exists = spec.argv[0].find('/') != std::string::npos && fs::exists(path_from_utf8(spec.argv[0]), ec);
    return std::unexpected(files::errno_text(exists ? EACCES : ENOENT));
  }
  return detail::run_found_with_limit(*program, spec, limit);
}

std::expected<int, std::string> start_detached(const ProcessSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(std::string("not found"));
  auto program = find_on_path(spec.argv[0]);
  if (!program) {
    std::error_code ec;
    if (spec.argv[0].find('/') != std::string::npos && fs::exists(path_from_utf8(spec.argv[0]), ec))
      return std::unexpected(files::errno_text(EACCES));
    return std::unexpected(std::string("not found"));
  }
  return detail::start_found_detached(*program, spec);
}

}  // namespace ostl::core
