#pragma once
// Keys on a Wayland session: X programs (through XWayland) take XTest's keys as on X11; Wayland
// programs take a virtual keyboard's where the compositor offers one (zwp_virtual_keyboard_v1),
// whose keymap is made for the keys of each batch. The window in front's program is known from
// the compositor's list of toplevels where it offers one (wlr-foreign-toplevel-management).
#include <memory>

#include "platform/input.hpp"

namespace ostl::platform::linux_ {

// Wraps the X input (none without XWayland); the X input alone comes back when the Wayland
// display can't be reached.
std::unique_ptr<Input> make_wayland_input(std::unique_ptr<Input> x11);

}  // namespace ostl::platform::linux_
