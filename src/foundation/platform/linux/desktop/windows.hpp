#pragma once
// The user's windows through the window manager's EWMH properties and requests
// (_NET_CLIENT_LIST_STACKING, _NET_WM_STATE, _NET_CLOSE_WINDOW), on an XCB connection of its own.
#include <expected>
#include <memory>
#include <string>

#include "platform/windows.hpp"

namespace ostl::platform::linux_ {

std::expected<std::unique_ptr<Windows>, std::string> make_x11_windows();

}  // namespace ostl::platform::linux_
