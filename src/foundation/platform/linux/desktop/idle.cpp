/*
 * Asks the X screen-saver extension how many milliseconds have passed since the last user input.
 * The factory opens a display, checks for the extension and allocates one result record; the
 * object then owns both and reuses the record for each query.
 */
#include "platform/linux/desktop/idle.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace ostl::platform::linux_ {

namespace {

class X11Idle final : public IdleTime {
 public:
  X11Idle(Display* d, XScreenSaverInfo* info) : display_(d), info_(info) {}
  ~X11Idle() override {
    XFree(info_);
    XCloseDisplay(display_);
  }
  std::optional<std::uint64_t> idle_ms() override {
    // One connection, asked from any thread: one caller at a time.
    std::lock_guard g(mu_);
    if (!XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_)) return std::nullopt;
    return static_cast<std::uint64_t>(info_->idle);
  }

 private:
  // Guards info_ as well as the connection, because each query overwrites that record before
  // idle_ms reads it.
  std::mutex mu_;
  Display* display_;
  XScreenSaverInfo* info_;
};

}  // namespace

std::expected<std::unique_ptr<IdleTime>, std::string> make_x11_idle_time() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::unexpected(std::string("no X display"));
  int event_base = 0, error_base = 0;
  // Each failure from here on closes the display itself, as no object owns it yet.
  if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) {
    XCloseDisplay(d);
    return std::unexpected(std::string("the X server has no screen-saver extension"));
  }
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) {
    XCloseDisplay(d);
    return std::unexpected(std::string("out of memory"));
  }
  return std::make_unique<X11Idle>(d, info);
}

}  // namespace ostl::platform::linux_
