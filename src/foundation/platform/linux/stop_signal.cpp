/*
 * Turns SIGINT and SIGTERM into a byte in a process-wide pipe, on which wait() blocks until a
 * signal or close() writes to it.
 */
#include "platform/stop_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ostl::platform {

namespace {

// The handler only writes a byte ('q') to a pipe that the waiting thread reads; close() writes 's'.
int g_signal_pipe[2] = {-1, -1};

// A signal can land between a failed call and its errno check, so errno is put back. A full pipe
// drops the byte instead of blocking, as the write end is non-blocking.
extern "C" void on_stop_signal(int) {
  const int saved = errno;
  const char b = 'q';
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

class PipeStopSignal final : public StopSignal {
 public:
  bool wait() override {
    for (;;) {
      char b = 0;
      const auto n = ::read(g_signal_pipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      // True only for a signal; close(), end of file and a failed read all give false.
      return n > 0 && b != 's';
    }
  }
  void close() override {
    const char b = 's';
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &b, 1);
  }
};

}  // namespace

std::unique_ptr<StopSignal> install_stop_signal() {
  // The pipe and handlers are set up once, and later objects share them.
  if (g_signal_pipe[0] < 0) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return nullptr;
    ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  }
  return std::make_unique<PipeStopSignal>();
}

}  // namespace ostl::platform
