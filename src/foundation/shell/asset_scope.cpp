/*
 * Keeps a set of resolved paths and admits a path only if it resolves to one of them.
 */
#include "shell/asset_scope.hpp"

#include <system_error>

namespace ostl::shell {

namespace fs = std::filesystem;

void AssetScope::allow(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return;
  // The disk is asked before the lock is taken, so a slow file system does not hold up other
  // threads.
  std::lock_guard lock(mu_);
  files_.insert(std::move(canonical));
}

bool AssetScope::allowed(const fs::path& path) const {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return false;
  std::lock_guard lock(mu_);
  return files_.contains(canonical);
}

}  // namespace ostl::shell
