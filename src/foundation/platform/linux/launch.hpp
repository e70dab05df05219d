#pragma once
// Starting a launcher (xdg-open) whose children are the user's programs: they must neither be
// killed with it nor hold our pipes, so it runs in a session of its own with every standard
// stream on /dev/null.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace ostl::platform::linux_ {

struct LaunchResult {
  // The launcher's exit code; nothing when it was still running after the wait (it is left to
  // run, and reaped when it ends).
  std::optional<int> exit_code;
};

// The error is of kind NotFound (text "not found") when the program is not on PATH, else the
// system's message. `late_exit`, when given, hears the exit code of a launcher that ended after
// the wait.
std::expected<LaunchResult, core::Error> launch(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds wait,
                                                std::function<void(int)> late_exit = {});

}  // namespace ostl::platform::linux_
