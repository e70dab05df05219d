#pragma once
#include <expected>
#include <string>

namespace ostl::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Never blocks for long; the error is the service's display text.
  virtual std::expected<void, std::string> show(const std::string& title, const std::string& body) = 0;
};

}  // namespace ostl::platform
