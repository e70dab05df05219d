#pragma once
#include <expected>
#include <optional>
#include <string>

namespace ostl::platform {

class Theme {
 public:
  virtual ~Theme() = default;
  // Whether the system's own surfaces (task bar, tray) use the light theme; nothing when unknown.
  virtual std::optional<bool> system_uses_light_theme() const = 0;
  // Switches the desktop's colour scheme to light or dark; the error is the system's message.
  virtual std::expected<void, std::string> set_light_theme(bool light) {
    (void)light;
    return std::unexpected(std::string("This desktop has no colour-scheme setting"));
  }
};

}  // namespace ostl::platform
