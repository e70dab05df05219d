#pragma once
// The deleted files the system keeps until they are emptied out.
#include <expected>
#include <string>

namespace ostl::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Deletes what it holds for good; false when it held nothing.
  virtual std::expected<bool, std::string> empty() = 0;
};

}  // namespace ostl::platform
