#pragma once
// The desktop's installed programs, as its menu lists them.
#include <string>
#include <vector>

namespace ostl::platform {

struct InstalledApp {
  std::string name;  // as the menu shows it
  std::string path;  // what opening the program takes
  bool operator==(const InstalledApp&) const = default;
};

class AppList {
 public:
  virtual ~AppList() = default;
  // Scans afresh on every call, the current user's entries first; unreadable ones are left out.
  virtual std::vector<InstalledApp> list() const = 0;
};

}  // namespace ostl::platform
