/*
 * Fills a Services struct with the Linux implementations, the session-bound ones only when GDK has
 * a default display. Most session services come from makers that can fail: a failure goes to
 * stderr and the slot keeps its earlier value. The order matters, because the file manager is
 * built on the clipboard and, under Wayland, on the input service, so both are settled before it.
 * On a Wayland session the X11 input, file manager and pointer are passed on to Wayland-aware
 * makers instead of being dropped.
 */
#include "platform/linux/desktop/services.hpp"

#include <gdk/gdk.h>

#include <cstdio>

#include "platform/linux/desktop/clipboard.hpp"
#include "platform/linux/desktop/clipboard_source.hpp"
#include "platform/linux/desktop/dialogs.hpp"
#include "platform/linux/desktop/file_manager.hpp"
#include "platform/linux/desktop/session_keys.hpp"
#include "platform/linux/desktop/idle.hpp"
#include "platform/linux/desktop/input.hpp"
#include "platform/linux/desktop/main_thread.hpp"
#include "platform/linux/desktop/notifier.hpp"
#include "platform/linux/desktop/pointer.hpp"
#include "platform/linux/desktop/sound.hpp"
#include "platform/linux/desktop/system.hpp"
#include "platform/linux/desktop/theme.hpp"
#include "platform/linux/desktop/tray.hpp"
#include "platform/linux/desktop/window_places.hpp"
#include "platform/linux/desktop/windows.hpp"
#include "platform/linux/wayland/clipboard.hpp"
#include "platform/linux/wayland/input.hpp"
#include "platform/linux/wayland/pointer.hpp"

namespace ostl::platform::linux_ {

namespace {

// Where the compositor has the Wayland file managers' windows, on a Wayland session.
std::unique_ptr<WindowPlaces> wayland_places() {
  // On an X11 session the null goes to make_x11_file_manager as it is.
  if (!wayland_session()) return nullptr;
  std::unique_ptr<WindowPlaces> places = make_window_places(session_facts().compositor);
  std::fprintf(stderr, "file manager: Wayland windows placed through %s\n", std::string(places->route()).c_str());
  return places;
}

}  // namespace

bool desktop_session_open() { return gdk_display_get_default() != nullptr; }

void use_desktop_services(Services& s) {
  s.notifier = make_libnotify_notifier();
  s.theme = make_gio_theme();
  s.system = make_logind_system();
  s.sound = make_pulse_sound();
  use_session_services(s);
}

// Can run on its own after use_desktop_services found no display: it touches only the session
// slots.
void use_session_services(Services& s) {
  if (!desktop_session_open()) return;
  s.tray = make_indicator_tray();
  s.dialogs = make_gtk_dialogs();
  // Also receives the progress lines of make_session_hotkeys, such as the route it chose, so
  // output here doesn't mean a failure.
  auto say = [](const std::string& line) { std::fprintf(stderr, "hotkeys: %s\n", line.c_str()); };
  if (auto hotkeys = make_session_hotkeys(post_to_glib_main, say)) {
    s.hotkeys = std::move(*hotkeys);
  } else {
    std::fprintf(stderr, "hotkeys: %s\n", hotkeys.error().c_str());
  }
  // On a Wayland session the compositor's own clipboard where it lets a client watch it, else
  // XWayland's (which the compositor keeps in step with its own).
  bool wayland_clipboard = false;
  if (wayland_session()) {
    if (auto clipboard = make_wayland_clipboard()) {
      s.clipboard = std::move(*clipboard);
      wayland_clipboard = true;
    } else {
      std::fprintf(stderr, "clipboard: %s; XWayland's clipboard is used\n", clipboard.error().c_str());
    }
  }
  // Nothing is left to do in this case; the branch keeps the X11 clipboard from being made and
  // replacing the Wayland one.
  if (wayland_clipboard) {
  } else if (auto clipboard = make_x11_clipboard()) {
    s.clipboard = std::move(*clipboard);
  } else {
    std::fprintf(stderr, "clipboard: %s\n", clipboard.error().c_str());
  }
  // Stays null when X11 input can't start. On Wayland that null is still handed to
  // make_wayland_input, so the Wayland side gets its chance without X11.
  std::unique_ptr<Input> x_input;
  if (auto input = make_x11_input()) {
    x_input = std::move(*input);
  } else {
    std::fprintf(stderr, "input: %s\n", input.error().c_str());
  }
  // Wayland programs take keys only through the compositor.
  if (wayland_session()) x_input = make_wayland_input(std::move(x_input));
  if (x_input) s.input = std::move(x_input);
  if (auto windows = make_x11_windows()) {
    s.windows = std::move(*windows);
  } else {
    std::fprintf(stderr, "windows: %s\n", windows.error().c_str());
  }
  // The selection is read through the clipboard: without one there is no file-manager service.
  if (!s.clipboard) {
    std::fprintf(stderr, "file manager: no clipboard\n");
  } else if (auto fm = make_x11_file_manager(*s.clipboard, wayland_places())) {
    s.file_manager = std::move(*fm);
    // Needs an input service as well as the clipboard; without one the X11 file manager stays in
    // place unwrapped.
    if (wayland_session() && s.input) {
      s.file_manager = make_wayland_session_file_manager(std::move(s.file_manager), *s.clipboard, *s.input);
    }
  } else {
    std::fprintf(stderr, "file manager: %s\n", fm.error().c_str());
  }
  if (auto pointer = make_x11_pointer()) {
    s.pointer = std::move(*pointer);
  } else {
    std::fprintf(stderr, "pointer: %s\n", pointer.error().c_str());
  }
  // XWayland sees the pointer only over X11 windows: the compositor is asked where it is.
  if (s.pointer && wayland_session()) {
    // Routes are tried in order and the first that works ends the search. KWin's is taken on the
    // offer alone, while the other two have to be made successfully first. If none works,
    // `locator` stays null and the plain X11 pointer is kept.
    std::unique_ptr<PointerLocator> locator;
    const char* route = "";
    if (kwin_scripting_offered()) {
      locator = make_kwin_locator();
      route = "a KWin script";
    } else if (auto layer = make_layer_shell_locator()) {
      locator = std::move(*layer);
      route = "a layer-shell surface";
    } else if (auto window = make_xwayland_window_locator()) {
      locator = std::move(*window);
      route = "a clear XWayland window";
    } else {
      // Reports the last route's error only; a layer-shell failure just leads on to the XWayland
      // window.
      std::fprintf(stderr, "pointer: %s\n", window.error().c_str());
    }
    if (locator) {
      s.pointer = make_located_pointer(std::move(s.pointer), std::move(locator));
      std::fprintf(stderr, "pointer: located through %s\n", route);
    }
  }
  if (auto idle = make_x11_idle_time()) {
    s.idle = std::move(*idle);
  } else {
    std::fprintf(stderr, "idle time: %s\n", idle.error().c_str());
  }
}

}  // namespace ostl::platform::linux_
