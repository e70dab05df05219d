#pragma once
#include <optional>

namespace ostl::platform {

class Theme {
 public:
  virtual ~Theme() = default;
  // Whether the system's own surfaces (task bar, tray) use the light theme; nothing when unknown.
  virtual std::optional<bool> system_uses_light_theme() const = 0;
};

}  // namespace ostl::platform
