#pragma once
// Global hotkeys on X11: each key is grabbed on the root window (with every Caps Lock and Num
// Lock variant, so those locks never stop a hotkey), presses and releases are read on a thread of
// the service and handed to the handler on the main thread. A held key reaches the handler as one
// press: the X server is asked for detectable auto-repeat, and repeats are dropped.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/hotkeys.hpp"
#include "platform/linux/desktop/main_thread.hpp"

namespace ostl::platform::linux_ {

// The X keysym of a canonical code name ("KeyQ" → 'q', "F5", "Space"...); 0 when there is none.
std::uint32_t keysym_of_code(std::string_view code);

// The error when the X server already gives the combination to another client.
std::string hotkey_taken_text(const Hotkey& key);

// `post` carries the handler's calls to the main thread.
std::expected<std::unique_ptr<Hotkeys>, std::string> make_x11_hotkeys(PostMain post);

}  // namespace ostl::platform::linux_
