/*
 * Answers questions about the pointer and monitors with blocking round trips on one private
 * connection, serialised by a mutex. Monitor bounds come from RandR, and the current desktop's
 * work area is then cut down to each of them. Missing window manager properties are no error: the
 * work areas simply stay equal to the bounds.
 */
#include "platform/linux/desktop/screen.hpp"

#include <xcb/randr.h>

#include <algorithm>

namespace ostl::platform::linux_ {

// Intersects the two by their edges. Bounds {0, 0, 1280, 1024} and area {0, 0, 3200, 1000} give
// right = 1280 and bottom = 1000, so {0, 0, 1280, 1000}.
ScreenRect clip_work_area(const ScreenRect& bounds, const ScreenRect& work_area) {
  const int left = std::max(bounds.x, work_area.x);
  const int top = std::max(bounds.y, work_area.y);
  const int right = std::min(bounds.x + bounds.width, work_area.x + work_area.width);
  const int bottom = std::min(bounds.y + bounds.height, work_area.y + work_area.height);
  if (right <= left || bottom <= top) return bounds;
  return {left, top, right - left, bottom - top};
}

X11Screen::X11Screen(XcbConnection c, xcb_window_t root, int width, int height)
    : conn_(std::move(c)), root_(root), width_(width), height_(height) {
  workarea_ = xcb_atom(conn_.get(), "_NET_WORKAREA");
  current_desktop_ = xcb_atom(conn_.get(), "_NET_CURRENT_DESKTOP");
}

std::expected<std::unique_ptr<X11Screen>, std::string> X11Screen::open() {
  int n = 0;
  auto c = xcb_open(&n);
  if (!c) return std::unexpected(c.error());
  xcb_screen_t* s = xcb_screen_of(c->get(), n);
  if (!s) return std::unexpected(std::string("The X display has no screen"));
  // Plain `new`, because std::make_unique can't reach the private constructor.
  return std::unique_ptr<X11Screen>(new X11Screen(std::move(*c), s->root, s->width_in_pixels, s->height_in_pixels));
}

std::optional<std::pair<int, int>> X11Screen::pointer() const {
  std::lock_guard lock(mu_);
  auto* c = conn_.get();
  XcbReply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, root_), nullptr));
  if (!r) return std::nullopt;
  return std::pair<int, int>{r->root_x, r->root_y};
}

std::vector<MonitorArea> X11Screen::monitors() const {
  std::lock_guard lock(mu_);
  auto* c = conn_.get();
  std::vector<MonitorArea> out;
  // The last argument, 1, asks for active monitors only.
  XcbReply<xcb_randr_get_monitors_reply_t> mons(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root_, 1), nullptr));
  if (mons) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
      ScreenRect r{it.data->x, it.data->y, it.data->width, it.data->height};
      out.push_back({r, r});
    }
  }
  // Ensures at least one entry, using the screen size read in open().
  if (out.empty()) out.push_back({{0, 0, width_, height_}, {0, 0, width_, height_}});

  // _NET_WORKAREA holds one rectangle per desktop, over the whole screen.
  if (workarea_ == XCB_ATOM_NONE) return out;
  std::uint32_t desktop = 0;
  if (current_desktop_ != XCB_ATOM_NONE) {
    XcbReply<xcb_get_property_reply_t> d(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root_, current_desktop_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // Lengths are in bytes, so one CARDINAL is 4. Without a usable value, desktop 0 is assumed.
    if (d && xcb_get_property_value_length(d.get()) >= 4)
      desktop = *static_cast<const std::uint32_t*>(xcb_get_property_value(d.get()));
  }
  // Offset and length count 32-bit units, four to a desktop: desktop 2 reads values 8 to 11. Fewer
  // than 16 bytes back means there is no full rectangle for that desktop, and the bounds stand.
  XcbReply<xcb_get_property_reply_t> w(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root_, workarea_, XCB_ATOM_CARDINAL, desktop * 4, 4), nullptr));
  if (!w || xcb_get_property_value_length(w.get()) < 16) return out;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(w.get()));
  const ScreenRect area{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  // The one area spans all monitors, so each takes its own share; a monitor outside it keeps its
  // full bounds.
  for (auto& m : out) m.work = clip_work_area(m.bounds, area);
  return out;
}

}  // namespace ostl::platform::linux_
