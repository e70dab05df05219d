#pragma once
// Files readable through the asset protocol: exact canonical paths only.
#include <filesystem>
#include <mutex>
#include <set>

namespace ostl::shell {

class AssetScope {
 public:
  void allow(const std::filesystem::path& path);  // canonicalised; a missing file is ignored
  bool allowed(const std::filesystem::path& path) const;  // canonicalised before the check

 private:
  mutable std::mutex mu_;
  std::set<std::filesystem::path> files_;
};

}  // namespace ostl::shell
