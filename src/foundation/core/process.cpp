/*
 * Prepares programs to be run and keeps track of running children so that they can all be stopped
 * together. The public functions check the request, resolve argv[0] to a program and hand over to
 * the system-specific functions in detail. One shared Children object holds the process ids and
 * the stop flag; enter_child, leave_child and stop_all_children change the set under its mutex.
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

// Inherited entries named in env_set or env_unset are dropped first, so a replaced variable does
// not appear twice. With A=1 and B=2 inherited, A set to 3 and B unset, the result is A=3.
std::vector<std::string> merged_environment(const std::vector<std::string>& inherited, const ProcessSpec& spec) {
  std::set<std::string> drop(spec.env_unset.begin(), spec.env_unset.end());
  for (const auto& [k, v] : spec.env_set) drop.insert(k);
  std::vector<std::string> env;
  for (const std::string& entry : inherited) {
    // Without '=' the position is npos and the whole entry counts as the name.
    auto eq = entry.find('=');
    if (!drop.count(entry.substr(0, eq))) env.push_back(entry);
  }
  // A name that is both set and unset stays out.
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

// The flag is checked and the id added under the lock that stop_all_children takes, so a child is
// either in the set when the stop comes or refused here. A refused child is not in the set, and no
// later stop reaches it.
bool enter_child(int pid) {
  Children& c = children();
  std::lock_guard lock(c.mu);
  if (c.stopping) return false;
  c.running.insert(pid);
  return true;
}

// An id left behind could be reused by the system, and a later stop would then hit an unrelated
// process.
void leave_child(int pid) {
  Children& c = children();
  std::lock_guard lock(c.mu);
  c.running.erase(pid);
}

void allow_children_again() { children().stopping = false; }

}  // namespace detail

// The flag stays set after this, and enter_child refuses new children until allow_children_again
// clears it.
void stop_all_children() {
  Children& c = children();
  std::lock_guard lock(c.mu);
  c.stopping = true;
  for (int pid : c.running) detail::end_child_group(pid);
}

bool stop_requested() { return children().stopping; }

namespace {

// The program argv[0] names, or why it can't be run: EACCES for a path that exists but can't be
// run, ENOENT for anything else.
std::expected<fs::path, int> program_to_run(const std::string& argv0) {
  if (auto program = find_on_path(argv0)) return *program;
  std::error_code ec;
  // Only a name with a slash is looked up as a path; a bare name not found on the path gives
  // ENOENT even if such a file is in the current directory.
  const bool exists = argv0.find('/') != std::string::npos && fs::exists(path_from_utf8(argv0), ec);
  return std::unexpected(exists ? EACCES : ENOENT);
}

// A missing program is "not found"; one that exists but can't be run gets the system's message.
std::string not_found_text(int error) { return error == EACCES ? files::errno_text(EACCES) : std::string("not found"); }

}  // namespace

std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(std::string("not found"));
  // An early exit without the lock: a stop can still arrive right after it, which is why
  // enter_child checks again.
  if (stop_requested()) return std::unexpected(std::string(kStoppingText));
  auto program = program_to_run(spec.argv[0]);
  if (!program) return std::unexpected(not_found_text(program.error()));
  return detail::run_found(*program, spec);
}

// Unlike run_process, this reports a missing program with the system's message for ENOENT instead
// of "not found".
std::expected<LimitedRun, std::string> run_with_limit(const ProcessSpec& spec, std::chrono::milliseconds limit) {
  if (spec.argv.empty()) return std::unexpected(files::errno_text(ENOENT));
  if (stop_requested()) return std::unexpected(std::string(kStoppingText));
  auto program = program_to_run(spec.argv[0]);
  if (!program) return std::unexpected(files::errno_text(program.error()));
  return detail::run_found_with_limit(*program, spec, limit);
}

// The stop flag is not consulted here, unlike in the two functions above.
std::expected<int, std::string> start_detached(const ProcessSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(std::string("not found"));
  auto program = program_to_run(spec.argv[0]);
  if (!program) return std::unexpected(not_found_text(program.error()));
  return detail::start_found_detached(*program, spec);
}

}  // namespace ostl::core
