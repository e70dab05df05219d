/*
 * Chooses how global hotkeys reach the program and translates them into the spellings that
 * desktops and compositors use. make_session_hotkeys gathers the session's facts, then on Wayland
 * tries the portal, KDE, GNOME and finally LineHotkeys, which registers nothing with the desktop
 * but produces a configuration line for the user to add. PairedHotkeys joins the chosen route with
 * an X11 grab, where there is one, and passes presses from both through one EchoFilter. The
 * spelling functions start from the same Hotkey codes, such as "KeyA" or "PageUp", and mostly
 * share xkb_name and joined_mods.
 */
#include "platform/linux/desktop/session_keys.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include <gio/gio.h>

#include "core/files.hpp"
#include "core/net.hpp"
#include "platform/linux/desktop/hotkeys.hpp"
#include "platform/linux/xdg.hpp"
#include "platform/paths.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// Changes ASCII letters only, so the result doesn't depend on the locale and other bytes pass
// through.
std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// The process that listens on the Wayland socket: the compositor.
std::string wayland_peer_process() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return {};
  fs::path socket_path = display;
  // A relative display name is a socket in the runtime directory: "wayland-0" with
  // "/run/user/1000" gives "/run/user/1000/wayland-0". An absolute one is used as it is.
  if (!socket_path.is_absolute()) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run) return {};
    socket_path = fs::path(run) / display;
  }
  core::files::UniqueFd fd(static_cast<int>(core::net::connect_local(socket_path.native())));
  if (!fd.valid()) return {};
  // On a connected Unix socket the kernel reports the peer's process id, so no Wayland message has
  // to be exchanged. The descriptor is closed when `fd` goes out of scope.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return {};
  // The kernel cuts this name to 15 characters, so a longer program name arrives shortened. If the
  // file can't be read, the name stays empty, which compositor_of_process takes as None.
  std::ifstream comm("/proc/" + std::to_string(cred.pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Key names as xkb spells them (sway, river, Hyprland, labwc), for the codes that aren't a letter,
// a digit or an F key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kXkbNames{{
    {"Space", "space"},         {"Enter", "Return"},         {"Tab", "Tab"},
    {"Escape", "Escape"},       {"Backspace", "BackSpace"},  {"Delete", "Delete"},
    {"Insert", "Insert"},       {"Home", "Home"},            {"End", "End"},
    {"PageUp", "Prior"},        {"PageDown", "Next"},        {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},      {"ArrowLeft", "Left"},       {"ArrowRight", "Right"},
    {"Minus", "minus"},         {"Equal", "equal"},          {"Comma", "comma"},
    {"Period", "period"},       {"Slash", "slash"},          {"Backslash", "backslash"},
    {"Semicolon", "semicolon"}, {"Quote", "apostrophe"},     {"Backquote", "grave"},
    {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"},
}};

// Turns a key code into its xkb name: "KeyA" gives "a", "Digit5" gives "5", "Numpad7" gives
// "KP_7", and "F5" stays "F5". The length checks keep longer names such as "NumpadAdd" out of the
// one-character cases. A code found nowhere is returned unchanged, so callers get no sign that it
// has no known name.
std::string xkb_name(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key")) return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  if (code.size() == 6 && code.starts_with("Digit")) return std::string(1, code[5]);
  if (code.size() == 7 && code.starts_with("Numpad")) return "KP_" + std::string(1, code[6]);
  if (code.size() >= 2 && code[0] == 'F') return code;
  for (const auto& [c, name] : kXkbNames)
    if (c == code) return std::string(name);
  return code;
}

// Joins the names of the modifiers that are set, in the fixed order Ctrl, Alt, Shift, Super. With
// kCtrl and kShift set and "+" between, "Ctrl" and "Shift" give "Ctrl+Shift". No modifiers give an
// empty string, which callers have to handle before they add a separator of their own.
std::string joined_mods(std::uint8_t mods, std::string_view ctrl, std::string_view alt, std::string_view shift,
                        std::string_view super, std::string_view sep) {
  std::string out;
  auto add = [&](bool on, std::string_view name) {
    if (!on) return;
    if (!out.empty()) out += sep;
    out += name;
  };
  add(mods & kCtrl, ctrl);
  add(mods & kAlt, alt);
  add(mods & kShift, shift);
  add(mods & kSuper, super);
  return out;
}

// An empty word doesn't count as plain: unquoted it would vanish from the command line, while
// shell_quote turns it into ''.
bool shell_plain(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./=+:,@%").find(c) != std::string_view::npos;
  });
}

std::string shell_quote(std::string_view s) {
  if (shell_plain(s)) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    // A single quote can't stand inside single quotes, so the string is closed, an escaped quote
    // added and the string opened again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// ---- the line the user adds: the compositor binds the key to the command line ----

class LineHotkeys final : public Hotkeys {
 public:
  // `program` is kept unquoted; command_line quotes it when binding builds a line.
  LineHotkeys(Compositor c, std::string program) : compositor_(c), program_(std::move(program)) {}
  void set_handler(Handler) override {}  // the presses come as command lines
  using Hotkeys::register_key;
  // Records the key and its purpose under key.text() without asking the desktop, so success
  // doesn't mean that the key works yet. A second registration of the same text fails and leaves
  // the first purpose in place.
  std::expected<void, std::string> register_key(const Hotkey& key, const KeyPurpose& purpose) override {
    std::lock_guard lock(mu_);
    if (!keys_.emplace(key.text(), purpose).second) return std::unexpected("The hotkey " + key.text() + " is already registered");
    return {};
  }
  std::expected<void, std::string> unregister_key(const Hotkey& key) override {
    std::lock_guard lock(mu_);
    if (keys_.erase(key.text()) == 0) return std::unexpected("The hotkey " + key.text() + " is not registered");
    return {};
  }
  bool is_registered(const Hotkey& key) const override {
    std::lock_guard lock(mu_);
    return keys_.contains(key.text());
  }
  // Builds the line anew on each call from the stored words. For a key that isn't registered it
  // returns a default KeyBinding, without route or line.
  KeyBinding binding(const Hotkey& key) const override {
    std::lock_guard lock(mu_);
    KeyBinding b;
    auto it = keys_.find(key.text());
    if (it == keys_.end()) return b;
    b.route = KeyRoute::ConfigLine;
    b.how = config_line_how(compositor_);
    b.line = config_line(compositor_, key, command_line(program_, it->second.words));
    return b;
  }
  // Describes the route as a whole, without a key, so `line` stays unset. Weston gets its own text
  // because there is no line to offer it.
  KeyBinding service_route() const override {
    KeyBinding b;
    b.route = KeyRoute::ConfigLine;
    if (compositor_ == Compositor::Weston) {
      b.how = "Ostrolune's keys work only while an X11 program's window is in front: weston can't run a program from a key.";
    } else {
      const std::string where = compositor_ == Compositor::Other ? std::string("your desktop's keyboard settings")
                                                                 : "your " + std::string(compositor_name(compositor_)) + " config";
      b.how = "Ostrolune's keys work while an X11 program's window is in front; to have them work over every window, add "
              "the lines that Ostrolune's Settings shows to " + where + ".";
    }
    return b;
  }

 private:
  Compositor compositor_;
  std::string program_;
  // Guards keys_. It is mutable so that the const queries can lock it too.
  mutable std::mutex mu_;
  std::map<std::string, KeyPurpose> keys_;
};

// ---- the desktop's route beside the grab ----

class PairedHotkeys final : public Hotkeys {
 public:
  // `grab` may be null, and each use checks for that; `desktop` is used unchecked and has to be
  // set.
  PairedHotkeys(std::unique_ptr<Hotkeys> desktop, std::unique_ptr<Hotkeys> grab, bool placed_keyless)
      : desktop_(std::move(desktop)), grab_(std::move(grab)), placed_keyless_(placed_keyless) {}

  void set_handler(Handler handler) override {
    // Both routes share one copy of the handler. Their callbacks also hold `this`, so neither may
    // run after this object is gone. The 1 and 2 tell the echo filter which route a press came by.
    auto shared = std::make_shared<Handler>(std::move(handler));
    desktop_->set_handler([this, shared](const Hotkey& k, KeyState s) { pass(*shared, k, s, 1); });
    if (grab_) grab_->set_handler([this, shared](const Hotkey& k, KeyState s) { pass(*shared, k, s, 2); });
  }
  using Hotkeys::register_key;
  std::expected<void, std::string> register_key(const Hotkey& key, const KeyPurpose& purpose) override {
    // The desktop's route decides: if it refuses, the grab isn't tried and its error is returned.
    if (auto done = desktop_->register_key(key, purpose); !done) return done;
    // The grab is a help for X11 windows: one another X11 program holds changes nothing here.
    if (grab_) (void)grab_->register_key(key, purpose);
    return {};
  }
  std::expected<void, std::string> unregister_key(const Hotkey& key) override {
    // Asked before anything is removed, because afterwards the grab would no longer know the key.
    // A key that only the grab held still counts as unregistered successfully, though the
    // desktop's route reports an error.
    const bool grabbed = grab_ && grab_->is_registered(key);
    if (grabbed) (void)grab_->unregister_key(key);
    auto done = desktop_->unregister_key(key);
    if (!done && grabbed) return {};
    return done;
  }
  bool is_registered(const Hotkey& key) const override {
    return desktop_->is_registered(key) || (grab_ && grab_->is_registered(key));
  }
  KeyBinding binding(const Hotkey& key) const override {
    KeyBinding b = desktop_->binding(key);
    // The rest of the binding describes the desktop's route; this flag adds whether the grab holds
    // the key as well.
    b.x11_windows = grab_ && grab_->is_registered(key);
    return b;
  }
  KeyBinding service_route() const override { return desktop_->service_route(); }
  bool placed_windows_keyless() const override { return placed_keyless_; }
  bool has_switch() const override { return desktop_->has_switch(); }
  bool switched_on() const override { return desktop_->switched_on(); }
  std::expected<void, std::string> set_switch(bool on) override { return desktop_->set_switch(on); }

 private:
  void pass(const Handler& handler, const Hotkey& key, KeyState state, int source) {
    // Taken from the steady clock, so a change of the system time can't upset the spacing of
    // presses that the filter sees.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch()).count();
    {
      // The lock covers only the filter, which both routes share. The handler runs after it is
      // released, so a slow handler doesn't hold up the other route here, and one that leads back
      // into pass doesn't deadlock.
      std::lock_guard lock(mu_);
      if (!echoes_.admit(key, state, source, now)) return;
    }
    handler(key, state);
  }

  std::unique_ptr<Hotkeys> desktop_;
  std::unique_ptr<Hotkeys> grab_;
  bool placed_keyless_;
  std::mutex mu_;
  EchoFilter echoes_;
};

// Whether the desktop portal offers global shortcuts (asking starts the portal, as any app would).
bool portal_has_shortcuts() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Blocks for up to 5000 ms. Any reply to the version query counts as support, whatever the
  // number; an error or a time-out counts as none.
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.portal.GlobalShortcuts", "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

// Whether a name is owned on the session bus now (nothing is started to own it).
bool bus_name_owned(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // NameHasOwner is answered by the bus itself, so the named service isn't woken. The call blocks
  // for up to 2000 ms, and a failure reads as not owned.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!r) return false;
  // GVariant's "b" writes a gboolean, which is the size of an int; a C++ bool here would be
  // overrun.
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

}  // namespace

// Compares without regard to case, so "Hyprland" matches. The kwin and weston tests take any
// ending, as in "kwin_wayland". None means that there was no name at all, Other a name that isn't
// known; session_facts falls back on the desktop's name for both.
Compositor compositor_of_process(std::string_view comm) {
  const std::string name = lower_text(comm);
  if (name.empty()) return Compositor::None;
  if (name == "sway") return Compositor::Sway;
  if (name.starts_with("kwin")) return Compositor::Kwin;
  if (name == "mutter" || name == "gnome-shell") return Compositor::Mutter;
  if (name.starts_with("weston")) return Compositor::Weston;
  if (name == "hyprland") return Compositor::Hyprland;
  if (name == "river") return Compositor::River;
  if (name == "labwc") return Compositor::Labwc;
  return Compositor::Other;
}

std::string_view compositor_name(Compositor c) {
  switch (c) {
    case Compositor::None: return "none";
    case Compositor::Sway: return "sway";
    case Compositor::Kwin: return "KWin";
    case Compositor::Mutter: return "mutter";
    case Compositor::Weston: return "weston";
    case Compositor::Hyprland: return "Hyprland";
    case Compositor::River: return "river";
    case Compositor::Labwc: return "labwc";
    case Compositor::Other: return "another compositor";
  }
  // Reached only by a value outside the enumerators; the switch has no default case.
  return "";
}

SessionFacts session_facts() {
  SessionFacts f;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // Either variable is enough, so a session counts as Wayland when its type isn't set but a
  // display name is.
  f.wayland = (type && std::string_view(type) == "wayland") || (display && *display);
  f.current_desktop = current_desktop();
  // On X11 the compositor keeps its default value and no socket is opened.
  if (!f.wayland) return f;
  f.compositor = compositor_of_process(wayland_peer_process());
  if (f.compositor == Compositor::None || f.compositor == Compositor::Other) {
    // No socket to ask (a sandbox, another user's compositor): the desktop's own name.
    const std::string& d = f.current_desktop;
    if (d.find("kde") != std::string::npos) f.compositor = Compositor::Kwin;
    else if (d.find("gnome") != std::string::npos) f.compositor = Compositor::Mutter;
    else if (d.find("sway") != std::string::npos || std::getenv("SWAYSOCK")) f.compositor = Compositor::Sway;
    else if (d.find("hyprland") != std::string::npos) f.compositor = Compositor::Hyprland;
    else if (d.find("river") != std::string::npos) f.compositor = Compositor::River;
    else if (d.find("labwc") != std::string::npos) f.compositor = Compositor::Labwc;
  }
  return f;
}

// Gives the shortest name by which a key binding can start this program: the bare file name when a
// PATH directory holds this same file, else the full path.
std::string program_for_commands() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "ostrolune";
  const std::string name = self.filename().string();
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const std::size_t colon = rest.find(':');
      // Without a colon, substr takes the whole rest. "/a:/b" gives "/a", then "/b", and the loop
      // ends there. Empty entries are skipped.
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) {
        std::error_code e2;
        // Compares the files themselves, not the paths, so a link in a PATH directory matches too.
        // A missing file sets e2 and counts as no match.
        if (fs::equivalent(fs::path(dir) / name, self, e2)) return name;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return self.string();
}

// Quotes each word on its own, so word limits survive the shell: "ostrolune" with the single word
// "a b" gives ostrolune 'a b'.
std::string command_line(const std::string& program, const std::vector<std::string>& words) {
  std::string out = shell_quote(program);
  for (const auto& w : words) out += " " + shell_quote(w);
  return out;
}

// Super is spelled Mod4 here: Super with "KeyA" gives "Mod4+a". Without modifiers there is no
// leading "+".
std::string sway_key(const Hotkey& key) {
  std::string mods = joined_mods(key.mods, "Ctrl", "Alt", "Shift", "Mod4", "+");
  return mods.empty() ? xkb_name(key.code) : mods + "+" + xkb_name(key.code);
}

std::string gnome_key(const Hotkey& key) {
  std::string out;
  if (key.mods & kCtrl) out += "<Control>";
  if (key.mods & kAlt) out += "<Alt>";
  if (key.mods & kShift) out += "<Shift>";
  if (key.mods & kSuper) out += "<Super>";
  return out + xkb_name(key.code);
}

// Reads more spellings than gnome_key writes. "<Primary><Alt>Page_Up" sets kCtrl, then kAlt, and
// leaves "Page_Up", which becomes "PageUp". An unclosed bracket, an unknown modifier, a missing
// key or an unknown key name gives none, never a partly filled Hotkey.
std::optional<Hotkey> parse_gnome_key(std::string_view accel) {
  Hotkey key;
  while (!accel.empty() && accel.front() == '<') {
    const std::size_t end = accel.find('>');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string mod = lower_text(accel.substr(1, end - 1));
    if (mod == "control" || mod == "ctrl" || mod == "primary" || mod == "ctl") key.mods |= kCtrl;
    else if (mod == "alt" || mod == "mod1") key.mods |= kAlt;
    else if (mod == "shift") key.mods |= kShift;
    else if (mod == "super" || mod == "mod4" || mod == "meta" || mod == "hyper") key.mods |= kSuper;
    else return std::nullopt;
    accel.remove_prefix(end + 1);
  }
  if (accel.empty()) return std::nullopt;
  const std::string name = lower_text(accel);
  // The name is in lower case by now, so "A" and "a" both give "KeyA"; a capital letter doesn't
  // add kShift.
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    key.code = std::string("Key") + static_cast<char>(name[0] - 'a' + 'A');
  } else if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    key.code = std::string("Digit") + name[0];
  } else if (name.size() == 4 && name.starts_with("kp_") && name[3] >= '0' && name[3] <= '9') {
    key.code = std::string("Numpad") + name[3];
  } else if (name.size() >= 2 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), ::isdigit)) {
    key.code = "F" + name.substr(1);
  } else {
    for (const auto& [code, xkb] : kXkbNames) {
      if (lower_text(xkb) == name) key.code = std::string(code);
    }
    // The table has only "Prior" and "Next" for these two keys, so the other spellings are taken
    // here.
    if (name == "page_up") key.code = "PageUp";
    if (name == "page_down") key.code = "PageDown";
    if (key.code.empty()) return std::nullopt;
  }
  return key;
}

// Packs key and modifiers into one int, as Qt does. Ctrl with "KeyA" is 0x41 | 0x04000000 =
// 0x04000041; "F5" is 0x01000030 + 5 - 1 = 0x01000034. An unknown code gives 0 before modifiers
// are added, so 0 always means that there is no such key.
int qt_key(const Hotkey& key) {
  int code = 0;
  const std::string& c = key.code;
  if (c.size() == 4 && c.starts_with("Key")) code = c[3];
  else if (c.size() == 6 && c.starts_with("Digit")) code = c[5];
  else if (c.size() == 7 && c.starts_with("Numpad")) code = c[6] | 0x20000000;
  else if (c.size() >= 2 && c[0] == 'F' && std::all_of(c.begin() + 1, c.end(), ::isdigit)) code = 0x01000030 + std::stoi(c.substr(1)) - 1;
  else {
    static const std::map<std::string_view, int> named{
        {"Space", 0x20},          {"Enter", 0x01000004},    {"Tab", 0x01000001},       {"Escape", 0x01000000},
        {"Backspace", 0x01000003}, {"Delete", 0x01000007},  {"Insert", 0x01000006},    {"Home", 0x01000010},
        {"End", 0x01000011},      {"PageUp", 0x01000016},   {"PageDown", 0x01000017},  {"ArrowUp", 0x01000013},
        {"ArrowDown", 0x01000015}, {"ArrowLeft", 0x01000012}, {"ArrowRight", 0x01000014}, {"Minus", 0x2d},
        {"Equal", 0x3d},          {"Comma", 0x2c},          {"Period", 0x2e},          {"Slash", 0x2f},
        {"Backslash", 0x5c},      {"Semicolon", 0x3b},      {"Quote", 0x27},           {"Backquote", 0x60},
        {"BracketLeft", 0x5b},    {"BracketRight", 0x5d}};
    auto it = named.find(c);
    if (it == named.end()) return 0;
    code = it->second;
  }
  if (key.mods & kShift) code |= 0x02000000;
  if (key.mods & kCtrl) code |= 0x04000000;
  if (key.mods & kAlt) code |= 0x08000000;
  if (key.mods & kSuper) code |= 0x10000000;
  return code;
}

// `command` has to be quoted for the shell already, as command_line returns it; the cases add only
// what their own file format needs around it.
std::string config_line(Compositor c, const Hotkey& key, const std::string& command) {
  const std::string name = xkb_name(key.code);
  switch (c) {
    case Compositor::Hyprland:
      return "bind = " + joined_mods(key.mods, "CTRL", "ALT", "SHIFT", "SUPER", " ") + ", " + name + ", exec, " + command;
    case Compositor::River: {
      // River's line is itself a shell command, so the whole command is quoted once more to stay
      // one argument. The modifier field can't be left out, hence "None".
      const std::string mods = joined_mods(key.mods, "Control", "Alt", "Shift", "Super", "+");
      return "riverctl map normal " + (mods.empty() ? std::string("None") : mods) + " " + name + " spawn " +
             shell_quote(command);
    }
    case Compositor::Labwc: {
      const std::string mods = joined_mods(key.mods, "C", "A", "S", "W", "-");
      // The command goes into a double-quoted XML attribute. Each character is replaced once in a
      // single pass, so the "&" of an added entity isn't escaped again.
      std::string escaped;
      for (char ch : command) {
        if (ch == '&') escaped += "&amp;";
        else if (ch == '"') escaped += "&quot;";
        else if (ch == '<') escaped += "&lt;";
        else escaped += ch;
      }
      // Modifiers are single letters joined by "-": Ctrl and Alt with "KeyA" give "C-A-a".
      return "<keybind key=\"" + (mods.empty() ? name : mods + "-" + name) + "\"><action name=\"Execute\" command=\"" +
             escaped + "\"/></keybind>";
    }
    case Compositor::Weston:
      return command;  // for a launcher: weston binds no key to a program
    case Compositor::Sway:
      // sway runs a binding again and again while its key is held; the program's keys are presses.
      return "bindsym --no-repeat " + sway_key(key) + " exec " + command;
    default:
      return "bindsym " + sway_key(key) + " exec " + command;
  }
}

std::string config_line_how(Compositor c) {
  switch (c) {
    case Compositor::Sway: return "add this line to your sway config (~/.config/sway/config), then reload sway";
    case Compositor::Hyprland: return "add this line to your Hyprland config (~/.config/hypr/hyprland.conf)";
    case Compositor::River: return "add this line to your river init (~/.config/river/init)";
    case Compositor::Labwc: return "add this inside <keyboard> in your labwc rc.xml, then reconfigure labwc";
    case Compositor::Weston: return "weston can't run a program from a key: over Wayland windows, start it from a launcher or a terminal";
    default: return "bind the key to this command in your desktop's keyboard settings";
  }
}

std::unique_ptr<Hotkeys> make_line_hotkeys(Compositor c, std::string program) {
  return std::make_unique<LineHotkeys>(c, std::move(program));
}

std::unique_ptr<Hotkeys> pair_hotkeys(std::unique_ptr<Hotkeys> desktop, std::unique_ptr<Hotkeys> grab,
                                      bool placed_keyless) {
  return std::make_unique<PairedHotkeys>(std::move(desktop), std::move(grab), placed_keyless);
}

// On X11 the result is the grab alone, its error included. On Wayland it always succeeds, because
// the configuration lines need nothing from the desktop and serve as the last route.
std::expected<std::unique_ptr<Hotkeys>, std::string> make_session_hotkeys(
    PostMain post, const std::function<void(const std::string&)>& log) {
  // `post` is copied, not moved, because the portal route below needs it again.
  auto grab = make_x11_hotkeys(post);
  const SessionFacts facts = session_facts();
  if (!facts.wayland) return grab;
  if (!grab) log("no X11 grab beside the desktop's keys: " + grab.error());
  // A failed grab becomes null here, which PairedHotkeys accepts: the desktop's route then works
  // alone.
  std::unique_ptr<Hotkeys> grabbing = grab ? std::move(*grab) : nullptr;
  const std::string on = std::string(compositor_name(facts.compositor));

  std::unique_ptr<Hotkeys> desktop;
  // KWin gives XWayland's unmanaged windows no keyboard; its own shortcuts take a key at once (the
  // portal would ask the user for each).
  bool placed_keyless = false;
  if (portal_has_shortcuts()) {
    if (auto portal = make_portal_hotkeys(post, log)) {
      desktop = std::move(*portal);
      log("keys through the desktop portal's global shortcuts (" + on + ")");
    } else {
      log("the shortcut portal: " + portal.error());
    }
  }
  // Each later route is tried only while `desktop` is still null, so a portal that is offered but
  // fails to start leads on to KDE, then GNOME.
  if (!desktop && bus_name_owned("org.kde.kglobalaccel")) {
    if (auto kde = make_kde_hotkeys(kAppIdentifier, "Ostrolune")) {
      desktop = std::move(*kde);
      // Set only when KDE's shortcuts are really in use and the compositor is KWin; on the other
      // routes it stays false.
      placed_keyless = facts.compositor == Compositor::Kwin;
      log("keys through KDE's shortcuts (" + on + ")");
    } else {
      log("KDE's shortcuts refused: " + kde.error());
    }
  }
  if (!desktop && (facts.compositor == Compositor::Mutter || facts.current_desktop.find("gnome") != std::string::npos)) {
    if (auto gnome = make_gnome_hotkeys(program_for_commands())) {
      desktop = std::move(*gnome);
      log("keys through GNOME's keyboard settings (" + on + ")");
    } else {
      log(gnome.error());
    }
  }
  if (!desktop) {
    desktop = make_line_hotkeys(facts.compositor, program_for_commands());
    log("keys through lines for the configuration of " + on);
  }
  return pair_hotkeys(std::move(desktop), std::move(grabbing), placed_keyless);
}

}  // namespace ostl::platform::linux_
