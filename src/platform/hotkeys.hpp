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

class Hotkeys {
 public:
  using Handler = std::function<void(const Hotkey&, KeyState)>;
  virtual ~Hotkeys() = default;
  // The program's single handler, for every registered hotkey. Called on the main thread.
  virtual void set_handler(Handler handler) = 0;
  // The error is the service's text (for example a combination another program holds).
  virtual std::expected<void, std::string> register_key(const Hotkey& key) = 0;
  virtual std::expected<void, std::string> unregister_key(const Hotkey& key) = 0;
  virtual bool is_registered(const Hotkey& key) const = 0;
};

}  // namespace ostl::platform
