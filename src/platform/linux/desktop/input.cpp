/*
 * Reads and drives the keyboard and the active window of an X11 desktop over one Xlib connection.
 * make_x11_input opens the connection and hands it to an X11Input, which owns it from then on and
 * closes it when destroyed. The methods that talk to the server share this connection, so they
 * hold the mutex while they do. Window queries go through cardinal, and key codes become a keysym,
 * then a keycode, before a key is read or faked.
 */
#include "platform/linux/desktop/input.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

namespace ostl::platform::linux_ {

namespace {

namespace fs = std::filesystem;

// Letter and digit keysyms run in the same order as the characters, so an offset is enough: 'C' is
// 'A' + 2 and gives XK_a + 2, which is XK_c. Letters map to the unshifted keysym.
KeySym keysym_of(std::uint16_t vk) {
  switch (vk) {
    case vk::kShift: return XK_Shift_L;
    case vk::kCtrl: return XK_Control_L;
    case vk::kAlt: return XK_Alt_L;
    case vk::kLeftWin: return XK_Super_L;
    case vk::kRightWin: return XK_Super_R;
    default: break;
  }
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  return NoSymbol;
}

class X11Input final : public Input {
 public:
  explicit X11Input(Display* d) : d_(d) {
    active_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    pid_ = XInternAtom(d_, "_NET_WM_PID", False);
  }
  ~X11Input() override { XCloseDisplay(d_); }

  WindowHandle foreground_window() override {
    std::lock_guard lock(mu_);
    // The window manager keeps this property on the root window. When it can't be read the result
    // is 0, which window_program and activate_window refuse.
    auto v = cardinal(DefaultRootWindow(d_), active_, XA_WINDOW);
    return v ? *v : 0;
  }

  std::optional<fs::path> window_program(WindowHandle window) override {
    if (window == 0) return std::nullopt;
    std::optional<unsigned long> pid;
    {
      // The lock covers only the X request; reading /proc needs no connection.
      std::lock_guard lock(mu_);
      pid = cardinal(static_cast<Window>(window), pid_, XA_CARDINAL);
    }
    if (!pid || *pid == 0) return std::nullopt;
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(*pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    // readlink writes no terminating null, so the length it returned sets the end of the path.
    return fs::path(std::string(buf, static_cast<std::size_t>(n)));
  }

  bool activate_window(WindowHandle window) override {
    if (window == 0) return false;
    std::lock_guard lock(mu_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(window);
    ev.xclient.message_type = active_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: the window manager honours it
    ev.xclient.data.l[1] = CurrentTime;
    // The request goes to the root window, where the window manager listens with these masks. True
    // means that it was sent, not that the window became active.
    const Status sent = XSendEvent(d_, DefaultRootWindow(d_), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d_);
    return sent != 0;
  }

  bool key_down(std::uint16_t vk) override {
    std::lock_guard lock(mu_);
    const KeyCode code = XKeysymToKeycode(d_, keysym_of(vk));
    if (code == 0) return false;
    char keys[32];
    XQueryKeymap(d_, keys);
    // The keymap holds one bit for each keycode: code 50 is bit 2 of byte 6.
    return (keys[code / 8] >> (code % 8)) & 1;
  }

  void send_keys(std::span<const KeyEvent> events) override {
    std::lock_guard lock(mu_);
    for (const auto& e : events) {
      const KeyCode code = XKeysymToKeycode(d_, keysym_of(e.vk));
      if (code != 0) XTestFakeKeyEvent(d_, code, e.up ? False : True, CurrentTime);
    }
    XFlush(d_);
  }

 private:
  std::optional<unsigned long> cardinal(Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, property, 0, 1, False, type, &actual, &format, &items, &after, &data) != Success)
      return std::nullopt;
    std::optional<unsigned long> out;
    // Xlib hands over 32-bit items as an array of long, whatever the size of long, so the value
    // must be read as one. A missing property or one of another type also returns Success, which
    // is why the count and format are checked.
    if (data && items == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
  }

  std::mutex mu_;
  Display* d_;
  Atom active_ = None, pid_ = None;
};

}  // namespace

std::expected<std::unique_ptr<Input>, std::string> make_x11_input() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::unexpected(std::string("The X display can't be opened"));
  int event = 0, error = 0, major = 0, minor = 0;
  // send_keys depends on XTest. No X11Input owns the connection yet, so it is closed here.
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return std::unexpected(std::string("The X server has no XTest extension"));
  }
  return std::unique_ptr<Input>(std::make_unique<X11Input>(d));
}

}  // namespace ostl::platform::linux_
