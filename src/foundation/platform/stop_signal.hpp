#pragma once
// The system's requests to end the program (Ctrl+C, a log-out or shutdown; SIGINT and SIGTERM on
// Linux), delivered to one waiting thread.
#include <memory>

namespace ostl::platform {

class StopSignal {
 public:
  virtual ~StopSignal() = default;
  // Blocks until a stop is asked (true) or close() is called (false).
  virtual bool wait() = 0;
  // Ends the wait in progress (it returns false).
  virtual void close() = 0;
};

// Installs the process's stop handling; nothing when it can't. The handlers change no signal
// mask, so child processes start with the usual dispositions.
std::unique_ptr<StopSignal> install_stop_signal();

}  // namespace ostl::platform
