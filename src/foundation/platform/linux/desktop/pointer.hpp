#pragma once
// The pointer on a Wayland session. XWayland sees the pointer only while it is over an X11
// window, so its reading may be far from where the user holds it: a locator asks the compositor
// instead (KWin through a script of its own, wlroots compositors through a layer-shell surface,
// the others through a clear XWayland window that takes the pointer's first event), and the
// place it found holds until XWayland's reading moves (the pointer has come over one of its
// windows). Everything else is the X11 pointer's.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_manager.hpp"
#include "platform/linux/desktop/kwin_script.hpp"

namespace ostl::platform::linux_ {

class PointerLocator {
 public:
  virtual ~PointerLocator() = default;
  // Where the pointer is in the desktop's coordinates; none when the compositor didn't tell.
  virtual std::optional<ScreenPoint> locate() = 0;
};

// What KWin's scripting tells of the session, read in one script run.
struct KWinAnswer {
  ScreenPoint pointer;
  std::string window_class;  // the active window's resource class ("" when none is active)
  std::string window_caption;
  std::uint32_t window_pid = 0;
};
// Runs a KWin script that reads the pointer and the active window; none when KWin doesn't answer
// within its time.
std::optional<KWinAnswer> ask_kwin();
std::unique_ptr<PointerLocator> make_kwin_locator();
// The clear XWayland window's locator, on an X display of its own.
std::expected<std::unique_ptr<PointerLocator>, std::string> make_xwayland_window_locator();

// The X11 pointer with a locator beside it.
std::unique_ptr<Pointer> make_located_pointer(std::unique_ptr<Pointer> x11, std::unique_ptr<PointerLocator> locator);

}  // namespace ostl::platform::linux_
