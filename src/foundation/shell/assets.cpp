/*
 * Holds assets, their Brotli forms and the hash records of pages in memory. Plain and compressed
 * bytes live in separate maps, so putting in one does not create or refresh the other.
 */
#include "shell/assets.hpp"

#include <utility>

namespace ostl::shell {

MapAssetTable::MapAssetTable(std::map<std::string, std::string, std::less<>> assets,
                             std::vector<HashRecord> global_hashes,
                             std::map<std::string, std::vector<HashRecord>, std::less<>> page_hashes)
    : assets_(std::move(assets)), global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {}

void MapAssetTable::put(std::string key, std::string bytes) { assets_[std::move(key)] = std::move(bytes); }

std::optional<std::string> MapAssetTable::get(std::string_view key) const {
  auto it = assets_.find(key);
  if (it == assets_.end()) return std::nullopt;
  // Returns a copy, which stays good if the entry is replaced later.
  return it->second;
}

void MapAssetTable::put_stored(std::string key, std::string brotli) { stored_[std::move(key)] = std::move(brotli); }

std::optional<std::string_view> MapAssetTable::stored(std::string_view key) const {
  auto it = stored_.find(key);
  if (it == stored_.end()) return std::nullopt;
  // Points into the map. Adding other keys leaves it valid, but replacing this entry does not.
  return std::string_view(it->second);
}

std::vector<HashRecord> MapAssetTable::page_hashes(std::string_view page_key) const {
  // Starts from a copy of the global records, so a page without its own still gets those.
  auto out = global_hashes_;
  if (auto it = page_hashes_.find(page_key); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

}  // namespace ostl::shell
