#pragma once
// Who holds the X server's CLIPBOARD on a Wayland session. XWayland's window manager is the
// compositor itself, and it takes the X selection for a copy made by a Wayland program: the
// owner is then a window of the window manager's own client (X gives every client its own range
// of ids). No Wayland client is told which program made a copy, so such a copy has no name.
#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace ostl::platform::linux_ {

// Whether the session is a Wayland one (the program may still talk X through XWayland).
bool wayland_session();

// True when nobody or the window manager's client holds the selection; false when another X
// client does; none when the window manager can't be found.
std::optional<bool> x_selection_held_by_window_manager(xcb_connection_t* c, xcb_window_t root, xcb_atom_t selection);

// The words the history shows for a copy whose program can't be named.
inline constexpr const char* kUnnamedWaylandSource = "Wayland program";

}  // namespace ostl::platform::linux_
