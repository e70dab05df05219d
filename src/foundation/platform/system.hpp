#pragma once
// The session and the machine: locking, sleep, restart, sign-out, shut-down, staying awake, the
// screens and their brightness. Errors are texts for the user.
#include <expected>
#include <memory>
#include <string>

namespace ostl::platform {

// While it lives, the system neither sleeps nor blanks the screens for idleness.
class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
};

class System {
 public:
  virtual ~System() = default;
  virtual std::expected<void, std::string> lock_session() = 0;
  virtual std::expected<void, std::string> suspend() = 0;
  virtual std::expected<void, std::string> restart() = 0;
  virtual std::expected<void, std::string> sign_out() = 0;
  virtual std::expected<void, std::string> shut_down() = 0;
  virtual std::expected<std::unique_ptr<KeepAwake>, std::string> keep_awake() = 0;
  virtual std::expected<void, std::string> screens_off() = 0;
  // 0 to 100 percent of the first built-in screen's range.
  virtual std::expected<void, std::string> set_brightness(unsigned percent) = 0;
};

}  // namespace ostl::platform
