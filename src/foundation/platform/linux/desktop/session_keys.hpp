#pragma once
// The global keys of a desktop session. On X11 the key grab serves every window. On Wayland the
// grab only sees keys meant for X11 windows, so the keys go through the desktop's own route,
// chosen at start (the portal's global shortcuts, KDE's shortcuts, GNOME's keyboard settings, or
// a line the user adds to the compositor's configuration) beside the grab; a press that both
// deliver runs once.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkeys.hpp"
#include "platform/linux/desktop/main_thread.hpp"

namespace ostl::platform::linux_ {

// The compositor of a Wayland session, known by the program behind the Wayland socket.
enum class Compositor { None, Sway, Kwin, Mutter, Weston, Hyprland, River, Labwc, Other };

struct SessionFacts {
  bool wayland = false;
  Compositor compositor = Compositor::None;
  std::string current_desktop;  // XDG_CURRENT_DESKTOP, lower case
};

// From XDG_SESSION_TYPE, WAYLAND_DISPLAY (the socket's peer process) and XDG_CURRENT_DESKTOP.
SessionFacts session_facts();
// The compositor a process name stands for ("sway", "kwin_wayland", "gnome-shell"...).
Compositor compositor_of_process(std::string_view comm);
std::string_view compositor_name(Compositor c);

// The command a desktop runs for a key: the program as the shell finds it ("ostrolune" when that
// name on PATH is this program, else its absolute path) and the key's words, quoted for a shell.
std::string program_for_commands();
std::string command_line(const std::string& program, const std::vector<std::string>& words);

// Keys in the forms the desktops write them.
std::string sway_key(const Hotkey& key);      // "Alt+q", "Ctrl+Shift+F5"
std::string gnome_key(const Hotkey& key);     // "<Alt>q"
std::optional<Hotkey> parse_gnome_key(std::string_view accel);  // GNOME's form; none when unknown
int qt_key(const Hotkey& key);                // a Qt key code with its modifiers; 0 when none
// The configuration line that runs `command` on `key`, for compositors that bind keys to commands
// in their own file; for one that binds no key to a program (weston), the command itself.
std::string config_line(Compositor c, const Hotkey& key, const std::string& command);
std::string config_line_how(Compositor c);

// The backends. Each reports its route through binding().
std::unique_ptr<Hotkeys> make_line_hotkeys(Compositor c, std::string program);
std::expected<std::unique_ptr<Hotkeys>, std::string> make_kde_hotkeys(std::string component, std::string friendly);
std::expected<std::unique_ptr<Hotkeys>, std::string> make_gnome_hotkeys(std::string program);
// The portal's global shortcuts, where the portal binds keys for this program; `log` is told what
// the portal answered.
std::expected<std::unique_ptr<Hotkeys>, std::string> make_portal_hotkeys(
    PostMain post, const std::function<void(const std::string&)>& log);
// The desktop's route beside the grab (which may be absent): registration goes to both, a refusal
// of the desktop's route is the key's refusal, and a press both deliver runs once.
// `placed_keyless`: the compositor gives the program's unmanaged windows no keyboard.
std::unique_ptr<Hotkeys> pair_hotkeys(std::unique_ptr<Hotkeys> desktop, std::unique_ptr<Hotkeys> grab,
                                      bool placed_keyless = false);

// The session's service: the grab alone on X11, else the route the session offers beside it. `log`
// is told which route was chosen and why.
std::expected<std::unique_ptr<Hotkeys>, std::string> make_session_hotkeys(
    PostMain post, const std::function<void(const std::string&)>& log);

}  // namespace ostl::platform::linux_
