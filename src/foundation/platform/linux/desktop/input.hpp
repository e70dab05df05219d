#pragma once
// Synthetic keys through XTest and the window in front through EWMH (_NET_ACTIVE_WINDOW,
// _NET_WM_PID), on an X connection of the service's own.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/input.hpp"

namespace ostl::platform::linux_ {

std::expected<std::unique_ptr<Input>, std::string> make_x11_input();

// The copy and paste keys of a program known by its lower-cased WM_CLASS part or Wayland app id:
// terminals take their own, or none.
ClipboardKeys clipboard_keys_of_class(std::string_view name);

// The X keysym that a virtual-key code presses; 0 (NoSymbol) for a code with none.
unsigned long x_keysym_for_vk(std::uint16_t vk);

}  // namespace ostl::platform::linux_
