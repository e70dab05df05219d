#pragma once
// Synthetic keys and mouse events, and the window in front. Keys are named by the virtual-key codes of the
// Windows keyboard (0x11 Ctrl, 0x56 V ...), which every backend maps to its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostl::platform {

// A native window; 0 is none.
using WindowHandle = std::uint64_t;

namespace vk {
inline constexpr std::uint16_t kShift = 0x10, kCtrl = 0x11, kAlt = 0x12, kLeftWin = 0x5B, kRightWin = 0x5C,
                               kC = 0x43, kV = 0x56;
}

enum class MouseButton { Left, Right, Middle };

// The keys a window copies and pastes with. A terminal takes Ctrl+C as an interrupt of the
// program running in it and Ctrl+V as a literal: those that have keys of their own take
// Ctrl+Shift+C and Ctrl+Shift+V, the others (xterm) have none, and text reaches them as typed keys.
enum class ClipboardKeys { Plain, Shifted, NoKeys };

// A button going down or up, or (button ignored) the wheel turned by `wheel` units, 120 a notch,
// positive away from the user. Every event acts where the pointer is.
struct MouseEvent {
  enum class Kind { Down, Up, Wheel } kind = Kind::Down;
  MouseButton button = MouseButton::Left;
  int wheel = 0;
  bool operator==(const MouseEvent&) const = default;
};

struct KeyEvent {
  std::uint16_t vk = 0;
  bool up = false;
  bool operator==(const KeyEvent&) const = default;
};

class Input {
 public:
  virtual ~Input() = default;
  virtual WindowHandle foreground_window() = 0;
  // The program file of the process that owns the window; none when it can't be found.
  virtual std::optional<std::filesystem::path> window_program(WindowHandle window) = 0;
  // Brings the window to the front; false when that failed (0 always fails).
  virtual bool activate_window(WindowHandle window) = 0;
  // Whether the key is held down now.
  virtual bool key_down(std::uint16_t vk) = 0;
  // Sends the events as one batch, in order.
  virtual void send_keys(std::span<const KeyEvent> events) = 0;
  // Sends the mouse events as one batch, in order.
  virtual void send_mouse(std::span<const MouseEvent> events) = 0;
  // The copy and paste keys of the window.
  virtual ClipboardKeys clipboard_keys(WindowHandle) { return ClipboardKeys::Plain; }
  // The text selected in the window where the system keeps the selection apart from the
  // clipboard (X11's PRIMARY) and that window holds it; none otherwise. Presses no key.
  virtual std::optional<std::string> selected_text(WindowHandle) { return std::nullopt; }
  // Types the text as key presses into the window in front; false when some character has no key.
  virtual bool type_keys(std::string_view) { return false; }
  // False when synthetic keys can't reach the window in front (a Wayland window on a compositor
  // that lets no program type into it): a paste then leaves the copy for the user's own keys.
  virtual bool keys_reach_front() { return true; }
  // The application id of the window in front where the compositor tells it (a Wayland window);
  // none otherwise.
  virtual std::optional<std::string> front_app_id() { return std::nullopt; }
};

}  // namespace ostl::platform
