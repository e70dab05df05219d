#pragma once
// Global hotkeys. Hotkey text: modifiers and a key name joined by "+", e.g. "alt+q",
// "ctrl+shift+KeyS", "alt+Space", "super+F5". Modifiers are case-insensitive (alt, ctrl/control,
// shift, super/meta/win/cmd); the key is a single letter or digit, a code name (KeyA, Digit1,
// Space, F1..F24, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
// ArrowUp/Down/Left/Right, Minus, Equal, Comma, Period, Slash, Backslash, Semicolon, Quote,
// BracketLeft, BracketRight, Backquote, Numpad0..9 ...), or the same names in other cases.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::platform {

enum Modifier : std::uint8_t { kShift = 1, kCtrl = 2, kAlt = 4, kSuper = 8 };

struct Hotkey {
  std::uint8_t mods = 0;
  std::string code;  // canonical code name: "KeyQ", "Digit1", "Space", "F5"...
  bool operator==(const Hotkey&) const = default;
  // Canonical text: modifiers in the order ctrl, alt, shift, super, then the code, joined by "+".
  std::string text() const;
};

// Parses a hotkey text; the error names what is wrong ("Unknown key: Foo").
std::expected<Hotkey, std::string> parse_hotkey(std::string_view text);

enum class KeyState { Pressed, Released };

// What a key is for, as a desktop that keeps its own list of shortcuts shows it: a stable id, the
// label its settings list, and the program's command-line words that do what the key does
// ("--wheel", or "--shortcut" and the shortcut's id).
struct KeyPurpose {
  std::string id;
  std::string label;
  std::vector<std::string> words;
};

// How a key reaches the program.
enum class KeyRoute : std::uint8_t {
  None,         // nothing delivers it
  Grab,         // the X server's key grab: any window of an X11 session, X11 windows on Wayland
  Portal,       // the desktop portal's global shortcuts
  Kde,          // KDE's global shortcuts (KGlobalAccel)
  Gnome,        // a custom keybinding in GNOME's keyboard settings that runs the command line
  ConfigLine,   // a line the user adds to the compositor's configuration
};

struct KeyBinding {
  KeyRoute route = KeyRoute::None;
  bool bound = false;      // the route holds the key now
  std::string how;         // the route in the desktop's words: "through KDE's shortcuts"
  std::string refusal;     // when not bound: the desktop's reason, in its words
  std::string line;        // ConfigLine: the exact line to add; Gnome: the command it runs
  bool x11_windows = false;  // on Wayland: the X11 grab holds it too, for X11 windows
};

class Hotkeys {
 public:
  using Handler = std::function<void(const Hotkey&, KeyState)>;
  virtual ~Hotkeys() = default;
  // The program's single handler, for every registered hotkey. Called on the main thread.
  virtual void set_handler(Handler handler) = 0;
  // The error is the service's text (for example a combination another program holds).
  virtual std::expected<void, std::string> register_key(const Hotkey& key, const KeyPurpose& purpose) = 0;
  std::expected<void, std::string> register_key(const Hotkey& key) { return register_key(key, KeyPurpose{}); }
  virtual std::expected<void, std::string> unregister_key(const Hotkey& key) = 0;
  virtual bool is_registered(const Hotkey& key) const = 0;
  // How a registered key reaches the program; a service that only grabs says Grab.
  virtual KeyBinding binding(const Hotkey& key) const {
    KeyBinding b;
    b.bound = is_registered(key);
    b.route = b.bound ? KeyRoute::Grab : KeyRoute::None;
    return b;
  }
  // The service's route as a whole, for what the user is told of it: `how` is one sentence
  // saying where the keys work now and what, if anything, makes them work over every window.
  virtual KeyBinding service_route() const {
    KeyBinding b;
    b.route = KeyRoute::Grab;
    b.bound = true;
    b.how = "Ostrolune's keys work over every window.";
    return b;
  }
  // Whether the windows the program places over the others itself (the wheel) get no keyboard on
  // this desktop, so that a key they answer (Escape) must be registered here while they show.
  virtual bool placed_windows_keyless() const { return false; }
  // A desktop route that the user turns on (GNOME's keyboard settings): whether there is one, and
  // whether it is on. Turning it on writes the desktop's bindings for every registered key.
  virtual bool has_switch() const { return false; }
  virtual bool switched_on() const { return false; }
  virtual std::expected<void, std::string> set_switch(bool on) {
    (void)on;
    return std::unexpected(std::string("This desktop has no keyboard settings Ostrolune can write to"));
  }
};

// One press that two routes deliver (the X11 grab and the desktop's own, or the desktop and the
// command line) runs once: a press of the same key from another source within the window is an
// echo. A release follows its press: an echoed press's release is an echo too.
class EchoFilter {
 public:
  static constexpr std::int64_t kWindowMs = 400;
  // `source` names the route; `now_ms` a steady clock in milliseconds.
  bool admit(const Hotkey& key, KeyState state, int source, std::int64_t now_ms);

 private:
  struct Press {
    Hotkey key;
    int source = 0;
    std::int64_t at = 0;
  };
  std::vector<Press> admitted_;  // the last admitted press of each key
  std::vector<Press> echoes_;    // dropped presses whose release is still to come

};

}  // namespace ostl::platform
