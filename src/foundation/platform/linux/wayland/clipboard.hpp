#pragma once
// The clipboard of a Wayland session through the compositor's data-control protocol
// (ext-data-control-v1, else wlr-data-control-unstable-v1): every copy is heard as it is made,
// with its MIME types, without a window or the keyboard focus, and our own copies are offered
// from a source the program keeps until another copy replaces it.
#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.hpp"

namespace ostl::platform::linux_ {

// Fails (with the reason) where the compositor offers neither protocol: the XWayland clipboard
// is then the session's clipboard for the program.
std::expected<std::unique_ptr<Clipboard>, std::string> make_wayland_clipboard();

}  // namespace ostl::platform::linux_
