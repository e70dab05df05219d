#pragma once
// Starting a launcher (xdg-open) whose children are the user's programs: they must neither be
// killed with it nor hold our pipes, so it runs in a session of its own with every standard
// stream on /dev/null.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ostl::platform::linux_ {

struct LaunchResult {
  // The launcher's exit code; nothing when it was still running after the wait (it is left to
  // run, and reaped when it ends).
  std::optional<int> exit_code;
};

// The error is "not found" when the program is not on PATH, else the system's message.
std::expected<LaunchResult, std::string> launch(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds wait);

}  // namespace ostl::platform::linux_
