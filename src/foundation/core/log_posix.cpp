// The POSIX side of the crash hook: fatal signals write one entry with async-signal-safe calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/log_os.hpp"
#include "core/thread_name.hpp"

namespace ostl::core::detail {

namespace {

// Both buffers start zeroed and set_signal_entry copies at most size - 1 bytes, so the last byte
// stays zero and the handler finds a terminated string even when the source was cut.
char g_signal_path[4096];
char g_signal_version[64];
long g_utc_offset = 0;  // seconds east of UTC when the hook was installed
std::atomic<bool> g_terminating{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// --- async-signal-safe pieces ---

void put(char*& p, char* end, const char* s) {
  while (*s && p < end) *p++ = *s++;
}

// Digits are collected lowest first, padded with zeros up to `width`, then written in reverse: 7
// with width 2 is stored as '7', '0' and comes out as "07". Output that does not fit before `end`
// is dropped.
void put_num(char*& p, char* end, long v, int width) {
  char digits[24];
  int n = 0;
  bool neg = v < 0;
  // Negating in unsigned arithmetic keeps the smallest long from overflowing.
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
  // Division truncates toward zero, so a time before 1970 needs the correction below: t = -1 gives
  // day 0 and second -1, which becomes day -1 and second 86399, or 23:59:59.
  long days = t / 86400, secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Years are counted from 1 March here, so a leap day falls at the end of its year. Day 0 gives
  // yoe 369, y 1969, doy 306 and mp 10, hence day 1 of month 1.
  long z = days + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so 1969 becomes 1970 for day 0.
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

// Builds the entry in a stack buffer, appends it to the crash log, then lets the signal take its
// default action, so the parent process still sees a death by that signal.
void on_fatal_signal(int sig) {
  // An abort that follows our terminate handler has been written already.
  if (!(sig == SIGABRT && g_terminating.load())) {
    char buf[512];
    char* p = buf;
    char* end = buf + sizeof buf;
    put(p, end, "[");
    put_time(p, end, static_cast<long>(::time(nullptr)) + g_utc_offset);
    put(p, end, "] v");
    put(p, end, g_signal_version);
    put(p, end, " (");
    put(p, end, current_thread_name_raw());
    put(p, end, "): panicked at <signal>:0:0:\nfatal signal ");
    put(p, end, signal_name(sig));
    put(p, end, "\n");
    int fd = ::open(g_signal_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)files::write_all(fd, std::string_view(buf, static_cast<std::size_t>(p - buf)));
      ::close(fd);
    }
  }
  // The raise at the end must meet the default action, not this handler; SA_NODEFER left the
  // signal unblocked, so it takes effect at once.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

}  // namespace

void set_signal_entry(const std::filesystem::path& crash_log, const std::string& version) {
  std::strncpy(g_signal_path, crash_log.c_str(), sizeof g_signal_path - 1);
  std::strncpy(g_signal_version, version.c_str(), sizeof g_signal_version - 1);
  // The signal-safe writer can't ask the C library, so it keeps the offset of this moment.
  if (auto local = local_fields(std::time(nullptr))) g_utc_offset = local->utc_offset;
}

void install_fatal_signal_handlers() {
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // SA_ONSTACK lets the handler run when the normal stack is exhausted. SA_RESETHAND makes a
    // second fault of the same kind inside the handler end the process instead of entering it
    // again.
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    ::sigaction(sig, &sa, nullptr);
  }
  // An alternate stack belongs to one thread, so this covers the caller only; another thread has
  // to call prepare_crash_stack itself.
  prepare_crash_stack();
}

void mark_terminating() { g_terminating.store(true); }

}  // namespace ostl::core::detail

namespace ostl::core {

namespace {

// The calling thread's signal stack, given back when the thread ends.
struct SignalStack {
  void* memory = nullptr;
  std::size_t size = 0;
  // The stack is disabled before its memory is unmapped, or a signal in between would run on
  // memory that is gone.
  ~SignalStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, size);
  }
};
thread_local SignalStack t_signal_stack;

}  // namespace

// Repeated calls on one thread do nothing after the first success. A failure is silent and leaves
// the thread without this stack.
void prepare_crash_stack() {
  if (t_signal_stack.memory != nullptr) return;
  std::size_t size = 64 * 1024;
#ifdef _SC_SIGSTKSZ
  // 64 KiB is the floor; a larger minimum reported by the system wins.
  const long least = ::sysconf(_SC_SIGSTKSZ);
  if (least > 0 && static_cast<std::size_t>(least) > size) size = static_cast<std::size_t>(least);
#endif
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = size;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(memory, size);
    return;
  }
  // Recorded only once the system has accepted the stack, so the destructor never undoes a setup
  // that failed.
  t_signal_stack.memory = memory;
  t_signal_stack.size = size;
}

}  // namespace ostl::core
