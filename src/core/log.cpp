/*
 * Appends time-stamped lines to size-limited log files and records crashes. Ordinary lines and
 * recorded panics meet in append_log_capped, which cuts an oversized file before appending under
 * one lock. install_crash_hook prepares the state that the terminate and signal handlers use, so
 * it must run before either can record anything. The signal handler takes a separate path with
 * fixed buffers and direct system calls, because locks and allocation could hang or fail in a
 * process that has just crashed.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include "core/clock.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace ostl::core {

namespace fs = std::filesystem;

namespace {

// Appends and cuts from threads of this process are serialised, so a cut cannot drop a line that
// another thread is appending at the same moment.
std::mutex g_log_mutex;

// Continues after short writes and interrupted calls. The signal handler uses it too, so it must
// not allocate or lock.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The caller must hold g_log_mutex, since the file is read and then replaced.
void cut_if_over_limit(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) <= kLogLimit) return;
  auto content = store::read_file(path);
  if (!content || !*content) return;
  const std::string& s = **content;
  if (!text::valid_utf8(s)) return;
  std::size_t middle = s.size() / 2;
  std::size_t lf = s.find('\n', middle);
  // Cuts after the first line end at or past the middle, so the kept part starts with a whole
  // line. With 1000 bytes and a line end at 520, bytes 521 onwards stay. Without a line end, the
  // cut falls on a character boundary instead.
  std::size_t keep_from = lf != std::string::npos ? lf + 1 : text::next_boundary(s, middle);
  (void)store::write_atomic(path, std::string_view(s).substr(keep_from));
}

void append_text(const fs::path& path, std::string_view text) {
  // O_APPEND puts each write at the current end of the file, even when another process writes to
  // it as well.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, text.data(), text.size());
  ::close(fd);
}

// The crash hook's record. The C strings are built once so the signal handler can use them
// without allocating.
struct CrashHook {
  std::string version;
  fs::path crash_log;
  std::terminate_handler previous_terminate = nullptr;
};
CrashHook* g_hook = nullptr;  // set once by install_crash_hook, never freed
std::mutex g_hook_mutex;
// Static storage starts as zeros and the copies stop one byte short, so both buffers stay
// terminated; longer text is cut off.
char g_signal_path[4096];
char g_signal_version[64];
long g_utc_offset = 0;  // seconds east of UTC when the hook was installed
// Set once the terminate handler has written its record, so that the SIGABRT that follows doesn't
// add a second one.
std::atomic<bool> g_terminating{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The part after the time looks like "v1.2 (main): panicked at a.cpp:10:5:", with the message on
// the next line. Without a message the last colon is left out.
std::string build_entry(std::string_view file, unsigned line, unsigned column, std::string_view message,
                        const std::string& version) {
  std::string entry = "[" + local_time_text(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count()) +
                      "] v" + version + " (" + current_thread_name() + "): panicked at " + std::string(file) +
                      ":" + std::to_string(line) + ":" + std::to_string(column);
  if (!message.empty()) {
    entry += ":\n";
    entry += message;
  }
  entry += "\n";
  return entry;
}

// --- async-signal-safe pieces ---

void put(char*& p, char* end, const char* s) {
  while (*s && p < end) *p++ = *s++;
}

// Digits are collected from the lowest up and written out in reverse: 7 with width 2 is stored as
// '7', '0' and appears as "07".
void put_num(char*& p, char* end, long v, int width) {
  char digits[24];
  int n = 0;
  bool neg = v < 0;
  // Negating in unsigned arithmetic avoids overflow for the smallest long.
  unsigned long u = neg ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0 && n < 24);
  while (n < width && n < 24) digits[n++] = '0';
  if (neg && p < end) *p++ = '-';
  while (n > 0 && p < end) *p++ = digits[--n];
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm); no library calls.
void put_time(char*& p, char* end, long t) {
  long days = t / 86400, secs = t % 86400;
  // Division rounds towards zero, so times before 1970 need a step back: t = -1 becomes day -1 at
  // second 86399, which is 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Counts days from 1 March of year 0, which puts the leap day at the end of a year. For t = 0
  // this gives era 4, yoe 369, doy 306 and mp 10, hence 1970-01-01.
  long z = days + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the previous year in the March-based count.
  if (m <= 2) ++y;
  put_num(p, end, y, 4);
  put(p, end, "-");
  put_num(p, end, m, 2);
  put(p, end, "-");
  put_num(p, end, d, 2);
  put(p, end, " ");
  put_num(p, end, secs / 3600, 2);
  put(p, end, ":");
  put_num(p, end, secs / 60 % 60, 2);
  put(p, end, ":");
  put_num(p, end, secs % 60, 2);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void on_fatal_signal(int sig) {
  // An abort that follows our terminate handler has been written already.
  if (!(sig == SIGABRT && g_terminating.load())) {
    char buf[512];
    char* p = buf;
    char* end = buf + sizeof buf;
    put(p, end, "[");
    // localtime_r may take locks, so the offset saved at installation is added instead.
    put_time(p, end, static_cast<long>(::time(nullptr)) + g_utc_offset);
    put(p, end, "] v");
    put(p, end, g_signal_version);
    put(p, end, " (");
    put(p, end, current_thread_name_raw());
    put(p, end, "): panicked at <signal>:0:0:\nfatal signal ");
    put(p, end, signal_name(sig));
    put(p, end, "\n");
    int fd = ::open(g_signal_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      write_all(fd, buf, static_cast<std::size_t>(p - buf));
      ::close(fd);
    }
  }
  // With the default action restored, raising the signal again ends the process with the original
  // signal, so its parent sees the true cause.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void on_terminate() {
  std::string message = "terminate called without an active exception";
  if (auto ex = std::current_exception()) {
    try {
      // Rethrowing is the way to reach the exception's type and message from here.
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  record_panic_at("<terminate>", 0, 0, message);
  // Set only after the record is written: if recording itself aborts, the signal handler still
  // leaves an entry.
  g_terminating.store(true);
  std::terminate_handler previous = g_hook ? g_hook->previous_terminate : nullptr;
  if (previous) previous();
  // A terminate handler must not return, so this covers a missing previous handler or one that
  // comes back.
  std::abort();
}

}  // namespace

void append_log_capped(const fs::path& path, std::string_view text) {
  try {
    std::lock_guard g(g_log_mutex);
    // The size is checked before the new text is added, so a file may pass the limit by one entry
    // until the next call.
    cut_if_over_limit(path);
    append_text(path, text);
  } catch (...) {
    // Writing a log never fails towards its caller.
  }
}

void log_line_to(const fs::path& folder, std::string_view message) {
  try {
    std::error_code ec;
    // A failure is ignored here; the open in append_text then fails and the line is dropped.
    fs::create_directories(folder, ec);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string line = "[" + local_time_text(now.count()) + "] ";
    line += message;
    line += "\n";
    append_log_capped(folder / "ostrolune.log", line);
  } catch (...) {
  }
}

void install_crash_hook(std::string version, fs::path crash_log) {
  std::lock_guard g(g_hook_mutex);
  if (g_hook != nullptr) {
    // The handlers stay; a second call only points the record elsewhere (tests use this).
    g_hook->version = std::move(version);
    g_hook->crash_log = std::move(crash_log);
    std::strncpy(g_signal_path, g_hook->crash_log.c_str(), sizeof g_signal_path - 1);
    std::strncpy(g_signal_version, g_hook->version.c_str(), sizeof g_signal_version - 1);
    return;
  }
  auto* hook = new CrashHook{std::move(version), std::move(crash_log), nullptr};

  // The buffers, the offset and the log folder must be ready before the handlers go in, because
  // the signal handler can prepare none of them.
  std::strncpy(g_signal_path, hook->crash_log.c_str(), sizeof g_signal_path - 1);
  std::strncpy(g_signal_version, hook->version.c_str(), sizeof g_signal_version - 1);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r isn't required to load the time zone itself.
  tzset();
  if (localtime_r(&now, &tm) != nullptr) g_utc_offset = tm.tm_gmtoff;
  std::error_code ec;
  fs::create_directories(hook->crash_log.parent_path(), ec);

  // Set before the handlers, since on_terminate records nothing while it is null.
  g_hook = hook;
  hook->previous_terminate = std::set_terminate(on_terminate);
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND gives a second fault inside the handler the default action instead of a loop.
    // SA_NODEFER leaves the signal unblocked, so the raise in the handler takes effect at once.
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(sig, &sa, nullptr);
  }
}

void record_panic(const std::source_location& where, std::string_view message) {
  record_panic_at(where.file_name(), where.line(), where.column(), message);
}

void record_panic_at(std::string_view file, unsigned line, unsigned column, std::string_view message) {
  try {
    std::string version;
    fs::path crash_log;
    {
      // Copies the settings and releases this lock before any file work, so the two mutexes are
      // never held together here.
      std::lock_guard g(g_hook_mutex);
      if (g_hook == nullptr) return;
      version = g_hook->version;
      crash_log = g_hook->crash_log;
    }
    std::string entry = build_entry(file, line, column, message, version);
    std::error_code ec;
    fs::create_directories(crash_log.parent_path(), ec);
    append_log_capped(crash_log, entry);
  } catch (...) {
  }
}

}  // namespace ostl::core
