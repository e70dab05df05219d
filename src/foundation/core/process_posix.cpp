// The POSIX side of core/process.hpp, and the posix_spawn set-up that platform/linux shares.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/process_os.hpp"
#include "core/spawn_posix.hpp"
#include "core/threads.hpp"

// The C library's environment array, which POSIX leaves each program to declare for itself.
extern char** environ;

namespace ostl::core {

namespace fs = std::filesystem;

namespace {

using files::UniqueFd;

// Both ends are close-on-exec, so a child started by another thread meanwhile doesn't keep a write
// end open and hold back the end of the stream. On failure errno is left for the caller to read.
bool make_pipe(UniqueFd& r, UniqueFd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.reset(p[0]);
  w.reset(p[1]);
  return true;
}

// The regular file check matters because access() with X_OK also succeeds on a folder that may be
// searched.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end this process.
ssize_t write_no_sigpipe(int fd, const char* p, std::size_t n) {
  // A SIGPIPE from write() goes to the writing thread, so blocking it in this thread is enough. On
  // EPIPE the signal is then pending and has to be taken away before the old mask returns, or it
  // would be delivered at that moment. One that was pending beforehand is somebody else's and is
  // left in place.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, p, n);
  int err = errno;
  if (w < 0 && err == EPIPE && !was_pending) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The calls after write() may change errno, and run_found decides by it whether to close the
  // pipe.
  errno = err;
  return w;
}

}  // namespace

// A name with a slash is checked as it stands and PATH is not looked at. Otherwise the first
// folder with an executable regular file of that name wins.
std::optional<fs::path> find_on_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return fs::path(program);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // An empty entry means the current folder. With PATH ":/bin" and the program "sh", the first
  // round tries "./sh", one character is dropped, and the last round, which finds no colon, tries
  // "/bin/sh".
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace detail {

// Works in three stages: spawn with pipes, move data until all pipes are closed, then wait for the
// child itself. The limit holds in the last two stages. A timeout is not an error: it comes back
// as a result with timed_out set and the output read so far.
std::expected<ProcessResult, std::string> run_found(const fs::path& program, const ProcessSpec& spec) {
  UniqueFd in_r, in_w, out_r, out_w, err_r, err_w;
  if (spec.stdin_text) {
    if (!make_pipe(in_r, in_w)) return std::unexpected(files::errno_text(errno));
  } else {
    auto null = files::open_file("/dev/null", files::kRead);
    if (!null) return std::unexpected(files::errno_text(null.error()));
    in_r = std::move(*null);
  }
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return std::unexpected(files::errno_text(errno));

  std::vector<std::string> env = merged_environment(environment_entries(), spec);
  posix::SpawnSetup setup;
  setup.stdin_fd = in_r.get();
  setup.stdout_fd = out_w.get();
  setup.stderr_fd = err_w.get();
  if (spec.cwd) setup.cwd = &*spec.cwd;
  setup.env = &env;
  // A group of its own lets one kill(-pid) reach the child together with the processes it started.
  setup.detach = posix::SpawnSetup::Detach::own_group;
  auto spawned = posix::spawn(program, spec.argv, setup);
  if (!spawned) {
    const int rc = spawned.error();
    return std::unexpected(rc == ENOENT ? std::string("not found") : files::errno_text(rc));
  }
  const pid_t pid = *spawned;
  // A stop that came while it started ends it at once; its run then reads as ended by a signal.
  if (!enter_child(pid)) end_child_group(pid);

  // The child has its own copies now. While this process held the write ends, the reads below
  // would never see the end of the output, and while it held the read end, a write to a child that
  // is gone would not fail with EPIPE.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  ProcessResult result;
  std::string_view to_write = spec.stdin_text ? std::string_view(*spec.stdin_text) : std::string_view();
  // The write end must not block: a child that waits for its output to be drained would otherwise
  // deadlock with a parent stuck in writing its input. An empty text closes the pipe at once, so
  // the child reads end of input.
  if (in_w.valid()) {
    ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
    if (to_write.empty()) in_w.reset();
  }

  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  std::optional<clock::time_point> deadline;
  if (spec.timeout) deadline = start + *spec.timeout;
  std::optional<clock::time_point> give_up;  // after a kill, how long to wait for the pipes to close
  bool exited = false;
  int status = 0;

  char buf[65536];
  // Goes on until the pipes close, not until the child exits: a grandchild that inherited them can
  // still write after that.
  while (out_r.valid() || err_r.valid() || in_w.valid()) {
    pollfd fds[3];
    int n = 0;
    // Closed pipes get no slot in fds, so each open one remembers its index; -1 means it is not
    // polled in this round.
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_r.valid()) { out_i = n; fds[n++] = {out_r.get(), POLLIN, 0}; }
    if (err_r.valid()) { err_i = n; fds[n++] = {err_r.get(), POLLIN, 0}; }
    if (in_w.valid()) { in_i = n; fds[n++] = {in_w.get(), POLLOUT, 0}; }
    // Without a limit poll sleeps until a pipe is ready. With one it gets the milliseconds left,
    // held between 0 and 1,000,000 so that the value fits an int; a longer limit just takes
    // further rounds. With a 200 ms timeout, 50 ms after the start, it is 150.
    int wait_ms = -1;
    auto now = clock::now();
    auto limit = give_up ? give_up : deadline;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - now).count();
      wait_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000));
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    // After EINTR the loop goes on to the clock checks below, so signals can't put off the
    // deadline.
    if (pr < 0 && errno != EINTR) break;
    if (pr > 0) {
      // One read per round, so neither stream starves the other. POLLHUP can come while data is
      // still buffered, so the pipe is closed only when read() returns 0 or fails for good, not on
      // the hang-up itself.
      auto drain = [&](int idx, UniqueFd& fd, std::string& into) {
        if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r > 0) into.append(buf, static_cast<std::size_t>(r));
        else if (r == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
      };
      drain(out_i, out_r, result.out);
      drain(err_i, err_r, result.err);
      // POLLERR tells that the reader is gone; the write then fails with EPIPE and the pipe is
      // closed, which does not fail the run. A short write keeps the remainder for the next round:
      // of 300000 bytes with 65536 taken, 234464 are left.
      if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t w = write_no_sigpipe(in_w.get(), to_write.data(), to_write.size());
        if (w > 0) to_write.remove_prefix(static_cast<std::size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) in_w.reset();
      }
    }
    now = clock::now();
    if (give_up && now >= *give_up) break;
    // Happens once, since timed_out is set here. The kill normally closes the pipes, but a
    // descendant that moved to another group may still hold them, so reading ends after 2 more
    // seconds at the latest.
    if (deadline && !result.timed_out && now >= *deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      in_w.reset();
      give_up = now + std::chrono::seconds(2);
    }
  }
  out_r.reset();
  err_r.reset();
  in_w.reset();

  // The pipes closed; the child may still be running (it closed them itself), so the limit holds.
  // It is waited for without being reaped, so that a stop can still reach its group meanwhile.
  while (!exited) {
    // Zeroed because waitid with WNOHANG also returns 0 when nothing has ended; si_pid still being
    // 0 is what tells the two apart.
    siginfo_t info{};
    // Blocks when there is no deadline or the group was already killed. Only a deadline still
    // ahead needs the polling.
    const int w = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                           WEXITED | WNOWAIT | (deadline && !result.timed_out ? WNOHANG : 0));
    if (w == 0 && info.si_pid == pid) {
      exited = true;
      break;
    }
    if (w < 0 && errno != EINTR) break;
    // Only the WNOHANG form gets here, so deadline is set. After the kill timed_out makes the next
    // waitid block until the child has ended.
    if (w == 0) {
      if (clock::now() >= *deadline) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
      } else {
        ::usleep(5000);
      }
    }
  }
  leave_child(pid);
  // WNOWAIT left the child as a zombie, and this waitpid collects it. When waitid failed there is
  // no status to read, and the result keeps exit_code -1 and signal 0.
  if (exited) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.exit_code = -1;
      result.signal = WTERMSIG(status);
    }
  }
  return result;
}

// The negative id addresses the group, whose id equals the child's pid because it was spawned with
// own_group.
void end_child_group(int pid) { ::kill(-pid, SIGKILL); }

namespace {

// Waits for `pid` to end without reaping it, then takes it off the stop list and reaps it, so
// that its id can't be another process's while a stop may still signal it.
int reap_child(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  leave_child(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // WEXITED reports only children that ended, so the status is either an exit or a signal: exit 3
  // gives 3, SIGKILL (9) gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

// No stream is set, so spawn puts all three on /dev/null. Unlike in run_found, ENOENT is passed on
// as the system's text.
std::expected<LimitedRun, std::string> run_found_with_limit(const fs::path& program, const ProcessSpec& spec,
                                                            std::chrono::milliseconds limit) {
  std::vector<std::string> env = merged_environment(environment_entries(), spec);
  posix::SpawnSetup setup;
  if (spec.cwd) setup.cwd = &*spec.cwd;
  setup.env = &env;
  setup.detach = posix::SpawnSetup::Detach::own_group;
  auto spawned = posix::spawn(program, spec.argv, setup);
  if (!spawned) return std::unexpected(files::errno_text(spawned.error()));
  const pid_t pid = *spawned;
  if (!enter_child(pid)) end_child_group(pid);

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  for (;;) {
    siginfo_t info{};
    const int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    // The child has already ended, so the waits in reap_child return at once.
    if (w == 0 && info.si_pid == pid) return LimitedRun{pid, reap_child(pid)};
    if (w < 0 && errno != EINTR) {
      const int err = errno;
      leave_child(pid);
      return std::unexpected(files::errno_text(err));
    }
    // Tested after the look, so even a limit of zero looks once. An end between two looks is
    // noticed up to 100 ms late.
    if (clock::now() - start >= limit) break;
    ::usleep(100'000);
  }
  // Still running: the user's program from now on, which a stop leaves alone; a thread of its
  // own reaps it when it ends.
  leave_child(pid);
  // reap_child calls leave_child for this pid a second time, so leave_child has to accept an id
  // that is no longer on the list.
  spawn_thread("reap child", [pid] { (void)reap_child(pid); }).detach();
  return LimitedRun{pid, std::nullopt};
}

std::expected<int, std::string> start_found_detached(const fs::path& program, const ProcessSpec& spec) {
  std::vector<std::string> env = merged_environment(environment_entries(), spec);
  posix::SpawnSetup setup;
  if (spec.cwd) setup.cwd = &*spec.cwd;
  setup.env = &env;
  // A new session also makes a new process group without a controlling terminal.
  setup.detach = posix::SpawnSetup::Detach::own_session;
  auto spawned = posix::spawn(program, spec.argv, setup);
  if (!spawned) {
    const int rc = spawned.error();
    return std::unexpected(rc == ENOENT ? std::string("not found") : files::errno_text(rc));
  }
  const pid_t pid = *spawned;
  // Without this wait the ended child would stay a zombie, and process_running would go on
  // answering true for it. It never joined the stop list, so a plain waitpid does.
  spawn_thread("reap child", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

}  // namespace detail

// The entries are copies, so later changes to the environment don't reach them.
std::vector<std::string> environment_entries() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The program is given as a path and not searched on PATH; it also becomes argv[0]. The local
// write end closes on return, so that out_ reaches its end once the child's side is closed.
std::expected<RunningProcess, std::string> RunningProcess::start(const fs::path& program,
                                                                 const std::vector<std::string>& args,
                                                                 const std::vector<std::string>& env) {
  UniqueFd out_r, out_w;
  if (!make_pipe(out_r, out_w)) return std::unexpected(files::errno_text(errno));
  std::vector<std::string> argv{program.native()};
  argv.insert(argv.end(), args.begin(), args.end());
  posix::SpawnSetup setup;
  setup.stdout_fd = out_w.get();
  setup.stderr_fd = 2;
  setup.env = &env;
  auto spawned = posix::spawn(program, argv, setup);
  if (!spawned) return std::unexpected(files::errno_text(spawned.error()));
  RunningProcess p;
  p.pid_ = *spawned;
  p.out_ = std::move(out_r);
  return p;
}

// The source is left with pid -1, so its destructor doesn't kill the child that now belongs to the
// new object.
RunningProcess::RunningProcess(RunningProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), out_(std::move(o.out_)), exited_(o.exited_), buffer_(std::move(o.buffer_)) {}

RunningProcess::~RunningProcess() {
  // Once wait() has reaped the child, the system may give its id to another process, so it must
  // not be signalled any more.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Lines already buffered are returned first, even with a limit of zero. An unfinished last line is
// never returned; it stays in buffer_ for rest_of_output.
std::optional<std::string> RunningProcess::read_line(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // Computed anew in each round, so output that trickles in without a line feed can't stretch
    // the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !out_.valid()) return std::nullopt;
    pollfd p{out_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready > 0) {
      char buf[512];
      auto n = files::read_some(out_.get(), buf, sizeof buf);
      if (!n || *n == 0) return std::nullopt;
      buffer_.append(buf, *n);
    }
  }
}

std::string RunningProcess::rest_of_output() {
  // What read_line had read too far comes first, to keep the order of the stream. The read after
  // it blocks until every holder of the write end has closed it.
  std::string out = std::exchange(buffer_, {});
  if (out_.valid())
    if (auto rest = files::read_all(out_)) out += *rest;
  return out;
}

// The exit code is given out once: later calls return nothing because the child is already reaped.
// It looks before testing the time, so a limit of zero is a plain check.
std::optional<int> RunningProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || exited_) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
      exited_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (w < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    ::usleep(20000);
  }
}

// The exited_ test keeps the signal from a process that took over the id after the reaping.
bool RunningProcess::request_stop() { return pid_ > 0 && !exited_ && ::kill(pid_, SIGTERM) == 0; }

// The effective user id decides, as it does for the kernel's file checks.
bool running_as_superuser() { return ::geteuid() == 0; }

void set_environment_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_environment_variable(const std::string& name) { ::unsetenv(name.c_str()); }

// The command stays one argument, so the shell alone splits and expands it.
std::vector<std::string> shell_command_argv(std::string command) { return {"/bin/sh", "-c", std::move(command)}; }

namespace posix {

// The error is the number posix_spawn returns, not errno. The pointers in setup are used only
// during the call, so callers can pass locals.
std::expected<int, int> spawn(const fs::path& program, const std::vector<std::string>& argv,
                              const SpawnSetup& setup) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int wanted[3] = {setup.stdin_fd, setup.stdout_fd, setup.stderr_fd};
  // A negative descriptor means /dev/null. The copy made by dup2 is not close-on-exec even when
  // the original is, so the child keeps its end of a pipe. The actions run in the order added:
  // closing everything from 3 up has to come after these copies.
  for (int target = 0; target < 3; ++target) {
    if (wanted[target] >= 0)
      posix_spawn_file_actions_adddup2(&actions, wanted[target], target);
    else
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Descriptors the program opened without O_CLOEXEC (a library's, say) stay with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (setup.cwd) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive an exec. Without this reset a child started while SIGTERM
  // is blocked would not react to request_stop.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (setup.detach == SpawnSetup::Detach::own_group) {
    // Group 0 stands for the child's own pid, which the kills by -pid rely on.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  } else if (setup.detach == SpawnSetup::Detach::own_session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&attr, flags);

  // posix_spawn takes arrays of writable pointers ended by a null, hence the copies. The pointers
  // are taken once the vector is complete, since a later growth could move the strings.
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  if (setup.env) {
    env_copy = *setup.env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  pid_t pid = 0;
  // This variant does no PATH search. Without setup.env the child gets this process's environment
  // as it is.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, cargs.data(), setup.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return static_cast<int>(pid);
}

}  // namespace posix

}  // namespace ostl::core
