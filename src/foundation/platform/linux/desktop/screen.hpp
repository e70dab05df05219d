#pragma once
// The pointer and the monitors as the X server sees them, in physical pixels, asked over a
// connection of our own: answers never wait for the main loop.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

struct MonitorArea {
  ScreenRect bounds;
  ScreenRect work;  // bounds less the panels the window manager reserves
};

// The part of `bounds` that lies inside `work_area`; `bounds` when they don't meet.
ScreenRect clip_work_area(const ScreenRect& bounds, const ScreenRect& work_area);

class X11Screen {
 public:
  static std::expected<std::unique_ptr<X11Screen>, std::string> open();
  std::optional<std::pair<int, int>> pointer() const;
  // RandR's monitors (the whole screen when RandR has none), each with its work area.
  std::vector<MonitorArea> monitors() const;

 private:
  X11Screen(XcbConnection c, xcb_window_t root, int width, int height);
  mutable std::mutex mu_;
  XcbConnection conn_;
  xcb_window_t root_;
  int width_, height_;
  xcb_atom_t workarea_ = XCB_ATOM_NONE;
  xcb_atom_t current_desktop_ = XCB_ATOM_NONE;
};

}  // namespace ostl::platform::linux_
