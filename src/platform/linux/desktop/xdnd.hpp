#pragma once
// The files of a drag under way on an X11 desktop, as the drag's source offers them: the
// text/uri-list form of the XdndSelection, which the source owns for as long as the drag runs.
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace ostl::platform::linux_ {

// The dragged files, or none when no drag is under way (the left button is up or nothing owns
// the XdndSelection), when the source offers no file list or doesn't answer within `wait`.
// Uses `c` (a connection no other thread reads events from) and a window of its own on it.
std::optional<std::vector<std::filesystem::path>> dragged_files(xcb_connection_t* c, xcb_window_t root,
                                                                std::chrono::milliseconds wait);

}  // namespace ostl::platform::linux_
