#pragma once
#include <expected>
#include <string>
#include <vector>

namespace ostl::platform {

// Start at log-on. The entry starts the program with the configured launch arguments.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<bool, std::string> is_enabled() const = 0;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace ostl::platform
