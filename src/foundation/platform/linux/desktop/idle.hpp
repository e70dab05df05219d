#pragma once
// The user's idle time from the X server's screen-saver extension.
#include <expected>
#include <memory>
#include <string>

#include "platform/idle.hpp"

namespace ostl::platform::linux_ {

// Opens a display connection of its own (the DISPLAY the session uses); an error when there is no
// display or the server lacks the extension.
std::expected<std::unique_ptr<IdleTime>, std::string> make_x11_idle_time();

}  // namespace ostl::platform::linux_
