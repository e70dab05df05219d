#pragma once
// The keymaps of our virtual keyboard: one key for each X keysym a batch of keys presses, so
// that any character can be typed whatever the user's layout, and the modifiers by their masks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/input.hpp"

namespace ostl::platform::linux_::wayland {

// X's real modifier masks, the same in every XKB keymap.
inline constexpr std::uint32_t kShiftMask = 1u << 0, kControlMask = 1u << 2, kMod1Mask = 1u << 3,
                               kMod4Mask = 1u << 6;

// Keycodes above 255 can't reach X programs (XWayland's keymap stops there): a batch holds at
// most this many different keysyms.
inline constexpr std::size_t kMostKeys = 240;

// The keysym's name as XKB keymaps write it ("v", "Return", "U20AC"); empty when it has none.
std::string keysym_name(std::uint32_t keysym);

// A keymap in XKB's text form where key i (evdev code i + 1) types keysyms[i], at one level.
std::string keymap_text(std::span<const std::uint32_t> keysyms);

// The keysym a character types: Latin-1 directly, line breaks and tabs as their keys, the rest as
// Unicode keysyms.
std::uint32_t keysym_of_char(char32_t c);

// One step on the virtual keyboard: a key (by its place in the keymap) pressed or released, or
// the modifiers set to a mask.
struct KeyStep {
  enum class Kind { Key, Modifiers } kind = Kind::Key;
  std::uint32_t key = 0;  // evdev code
  bool down = false;
  std::uint32_t mods = 0;
  bool operator==(const KeyStep&) const = default;
};

struct KeyPlan {
  std::vector<std::uint32_t> keysyms;  // the keymap
  std::vector<KeyStep> steps;
};

// A batch of Windows virtual-key events as steps: the modifier keys (Shift, Ctrl, Alt, Win)
// change the mask; every other key gets its own place. The mask starts empty, so keys the user
// still holds count as released. None when a key has no keysym.
std::optional<KeyPlan> plan_keys(std::span<const KeyEvent> events);

// A text as steps, in batches of at most kMostKeys different keysyms (each its own keymap).
std::vector<KeyPlan> plan_text(std::u32string_view text);

}  // namespace ostl::platform::linux_::wayland
