/*
 * Turns key events or text into steps for a virtual keyboard, along with the list of keysyms its
 * keymap must hold. Both planners number keysyms in order of first use, and keymap_text gives each
 * the keycode for that number, so a plan's steps fit only a keymap built from the same plan's
 * keysyms. Modifiers never take a key: they travel as masks.
 */
#include "platform/linux/wayland/keymap.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>

#include "platform/linux/desktop/input.hpp"

namespace ostl::platform::linux_::wayland {

std::string keysym_name(std::uint32_t keysym) {
  if ((keysym & 0xff000000u) == 0x01000000u) {
    char buf[16];
    // 0x010020ac loses its top byte and becomes "U20AC"; six hex digits at most fit the buffer.
    std::snprintf(buf, sizeof buf, "U%04X", keysym & 0x00ffffffu);
    return buf;
  }
  const char* name = XKeysymToString(keysym);
  return name ? name : "";
}

std::string keymap_text(std::span<const std::uint32_t> keysyms) {
  // One key more than the keysyms, with nothing on it: GTK 3 looks for a keysym's key below the
  // keymap's highest keycode only, so its shortcuts (Ctrl+V) would miss a keysym on that one.
  const std::size_t spare = keysyms.size() + 1;
  // XKB keycodes are evdev codes plus 8, so <K1> is 9. With two keysyms the spare is <K3>, and the
  // maximum is 11.
  std::string out = "xkb_keymap {\nxkb_keycodes \"ostrolune\" {\n  minimum = 8;\n  maximum = " +
                    std::to_string(spare + 8) + ";\n";
  for (std::size_t i = 0; i < keysyms.size(); ++i)
    out += "  <K" + std::to_string(i + 1) + "> = " + std::to_string(i + 9) + ";\n";
  out += "  <K" + std::to_string(spare) + "> = " + std::to_string(spare + 8) + ";\n";
  out += "};\nxkb_types \"ostrolune\" { include \"complete\" };\nxkb_compat \"ostrolune\" { include \"complete\" };\n"
         "xkb_symbols \"ostrolune\" {\n";
  for (std::size_t i = 0; i < keysyms.size(); ++i)
    out += "  key <K" + std::to_string(i + 1) + "> { [ " + keysym_name(keysyms[i]) + " ] };\n";
  out += "};\n};\n";
  return out;
}

std::uint32_t keysym_of_char(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  // The control ranges 0x00-0x1f and 0x7f-0x9f are left out, since their keysyms don't equal the
  // character.
  if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff)) return static_cast<std::uint32_t>(c);
  return 0x01000000u | static_cast<std::uint32_t>(c);
}

namespace {

std::uint32_t mask_of_vk(std::uint16_t vk) {
  switch (vk) {
    case vk::kShift: return kShiftMask;
    case vk::kCtrl: return kControlMask;
    case vk::kAlt: return kMod1Mask;
    case vk::kLeftWin:
    case vk::kRightWin: return kMod4Mask;
    default: return 0;
  }
}

// The place counts from 1 because it serves as the evdev code; a keysym already listed keeps its
// place, so earlier steps stay valid.
std::uint32_t place_of(std::vector<std::uint32_t>& keysyms, std::uint32_t sym) {
  auto it = std::find(keysyms.begin(), keysyms.end(), sym);
  if (it == keysyms.end()) {
    keysyms.push_back(sym);
    return static_cast<std::uint32_t>(keysyms.size());
  }
  return static_cast<std::uint32_t>(it - keysyms.begin()) + 1;
}

}  // namespace

std::optional<KeyPlan> plan_keys(std::span<const KeyEvent> events) {
  KeyPlan plan;
  std::uint32_t mods = 0;
  for (const KeyEvent& e : events) {
    if (const std::uint32_t mask = mask_of_vk(e.vk)) {
      const std::uint32_t next = e.up ? mods & ~mask : mods | mask;
      // A modifier event that leaves the mask as it was adds no step, except as the very first: a
      // release there still sends mask 0, which clears modifiers held before the batch.
      if (next != mods || plan.steps.empty()) plan.steps.push_back({KeyStep::Kind::Modifiers, 0, false, next});
      mods = next;
      continue;
    }
    const auto sym = static_cast<std::uint32_t>(x_keysym_for_vk(e.vk));
    if (sym == 0 || keysym_name(sym).empty()) return std::nullopt;
    plan.steps.push_back({KeyStep::Kind::Key, place_of(plan.keysyms, sym), !e.up, 0});
  }
  // Too many keysyms fail the whole batch here, where plan_text would split it.
  if (plan.keysyms.size() > kMostKeys) return std::nullopt;
  return plan;
}

std::vector<KeyPlan> plan_text(std::u32string_view text) {
  std::vector<KeyPlan> plans;
  KeyPlan plan;
  // Held modifiers are let go first, so a shortcut's keys still down don't change what is typed.
  plan.steps.push_back({KeyStep::Kind::Modifiers, 0, false, 0});
  for (char32_t c : text) {
    const std::uint32_t sym = keysym_of_char(c);
    // A full plan is closed only when a new keysym comes; characters it already holds can still be
    // added.
    if (plan.keysyms.size() == kMostKeys && std::find(plan.keysyms.begin(), plan.keysyms.end(), sym) == plan.keysyms.end()) {
      plans.push_back(std::move(plan));
      plan = {};
    }
    const std::uint32_t key = place_of(plan.keysyms, sym);
    plan.steps.push_back({KeyStep::Kind::Key, key, true, 0});
    plan.steps.push_back({KeyStep::Kind::Key, key, false, 0});
  }
  if (!plan.steps.empty()) plans.push_back(std::move(plan));
  return plans;
}

}  // namespace ostl::platform::linux_::wayland
