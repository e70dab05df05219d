#pragma once
// How long the user has not touched the keyboard or the pointer.
#include <cstdint>
#include <optional>

namespace ostl::platform {

class IdleTime {
 public:
  virtual ~IdleTime() = default;
  // Milliseconds since the last input; none when the system can't tell (then nobody counts as away).
  virtual std::optional<std::uint64_t> idle_ms() = 0;
};

}  // namespace ostl::platform
