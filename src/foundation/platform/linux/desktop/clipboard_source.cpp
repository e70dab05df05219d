/*
 * Tells a Wayland session from the environment, and an X selection held by the window manager from
 * one held by another client. The latter compares the client part of two window ids, keeps no
 * state and asks the server anew on each call.
 */
#include "platform/linux/desktop/clipboard_source.hpp"

#include <cstdlib>

#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::string(type) == "wayland");
}

std::optional<bool> x_selection_held_by_window_manager(xcb_connection_t* c, xcb_window_t root, xcb_atom_t selection) {
  // The window manager names a window of its own on the root (EWMH's supporting check).
  const xcb_atom_t check = xcb_atom(c, "_NET_SUPPORTING_WM_CHECK");
  XcbReply<xcb_get_property_reply_t> prop(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!prop || prop->format != 32 || xcb_get_property_value_length(prop.get()) < 4) return std::nullopt;
  const xcb_window_t wm = *static_cast<const xcb_window_t*>(xcb_get_property_value(prop.get()));
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  if (!owner) return std::nullopt;
  if (owner->owner == XCB_NONE) return true;
  // The mask covers the bits a client chooses itself; the rest identifies the client. With mask
  // 0x1fffff, 0x400003 and 0x40000a both leave 0x400000, while 0x600001 leaves 0x600000.
  const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
  return (owner->owner & ~mask) == (wm & ~mask);
}

}  // namespace ostl::platform::linux_
