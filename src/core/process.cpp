#include "core/process.hpp"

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
#include <set>

#include "core/files.hpp"

extern char** environ;

namespace ostl::core {

namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::set<std::string> drop(spec.env_unset.begin(), spec.env_unset.end());
  for (const auto& [k, v] : spec.env_set) drop.insert(k);
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string key(entry.substr(0, eq));
    if (!drop.count(key)) env.emplace_back(entry);
  }
  std::set<std::string> unset(spec.env_unset.begin(), spec.env_unset.end());
  for (const auto& [k, v] : spec.env_set)
    if (!unset.count(k)) env.push_back(k + "=" + v);
  return env;
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end this process.
ssize_t write_no_sigpipe(int fd, const char* p, std::size_t n) {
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
  errno = err;
  return w;
}

}  // namespace

std::optional<fs::path> find_on_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return fs::path(program);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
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

std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(std::string("not found"));
  auto program = find_on_path(spec.argv[0]);
  if (!program) {
    // A path that exists but can't be run gets the system's message, a missing one "not found".
    if (spec.argv[0].find('/') != std::string::npos && ::access(spec.argv[0].c_str(), F_OK) == 0)
      return std::unexpected(files::errno_text(EACCES));
    return std::unexpected(std::string("not found"));
  }

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (spec.stdin_text) {
    if (!make_pipe(in_r, in_w)) return std::unexpected(files::errno_text(errno));
  } else {
    in_r.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_r.fd < 0) return std::unexpected(files::errno_text(errno));
  }
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return std::unexpected(files::errno_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a time limit ends whatever the child started too.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc == ENOENT ? std::string("not found") : files::errno_text(rc));

  in_r.reset();
  out_w.reset();
  err_w.reset();

  ProcessResult result;
  std::string_view to_write = spec.stdin_text ? std::string_view(*spec.stdin_text) : std::string_view();
  if (in_w.fd >= 0) {
    ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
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
  while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_r.fd >= 0) { out_i = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
    if (err_r.fd >= 0) { err_i = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
    if (in_w.fd >= 0) { in_i = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
    int wait_ms = -1;
    auto now = clock::now();
    auto limit = give_up ? give_up : deadline;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - now).count();
      wait_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000));
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0 && errno != EINTR) break;
    if (pr > 0) {
      auto drain = [&](int idx, Fd& fd, std::string& into) {
        if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
        ssize_t r = ::read(fd.fd, buf, sizeof buf);
        if (r > 0) into.append(buf, static_cast<std::size_t>(r));
        else if (r == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
      };
      drain(out_i, out_r, result.out);
      drain(err_i, err_r, result.err);
      if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t w = write_no_sigpipe(in_w.fd, to_write.data(), to_write.size());
        if (w > 0) to_write.remove_prefix(static_cast<std::size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) in_w.reset();
      }
    }
    now = clock::now();
    if (give_up && now >= *give_up) break;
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
  while (!exited) {
    pid_t w = ::waitpid(pid, &status, deadline && !result.timed_out ? WNOHANG : 0);
    if (w == pid) {
      exited = true;
      break;
    }
    if (w < 0 && errno != EINTR) break;
    if (w == 0) {
      if (clock::now() >= *deadline) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
      } else {
        ::usleep(5000);
      }
    }
  }
  if (exited) {
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.exit_code = -1;
      result.signal = WTERMSIG(status);
    }
  }
  return result;
}

}  // namespace ostl::core
