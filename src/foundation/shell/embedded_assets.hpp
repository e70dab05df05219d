#pragma once
// The asset table compiled into the program: Brotli streams in a hash-and-displace perfect hash
// keyed by request path. tools/embed writes the constant data; PerfectHashAssetTable reads it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace ostl::shell {

struct DisplacementPair {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct EmbeddedAsset {
  std::string_view key;     // "/index.html"
  std::string_view stored;  // one complete Brotli stream
  std::size_t size = 0;     // decompressed size
};

struct EmbeddedHashRecord {
  HashRecord::Kind kind = HashRecord::Kind::Script;
  std::string_view source;  // "'sha256-...'"
};

struct EmbeddedPage {
  std::string_view key;
  std::span<const EmbeddedHashRecord> hashes;  // the page's inline scripts and styles
};

// A perfect-hash map: entries in slot order, one per slot.
template <class Entry>
struct PerfectHashMap {
  std::uint64_t hash_key = 0;
  std::span<const DisplacementPair> displacements;
  std::span<const Entry> entries;
};

struct EmbeddedAssetData {
  PerfectHashMap<EmbeddedAsset> assets;
  std::span<const EmbeddedHashRecord> script_hashes;
  PerfectHashMap<EmbeddedPage> pages;
};

// The slot of `key` in a map of `entries` slots; nullopt for a map without entries or pairs.
std::optional<std::size_t> perfect_hash_slot(std::uint64_t hash_key, std::span<const DisplacementPair> displacements,
                                             std::size_t entries, std::string_view key);

template <class Entry>
const Entry* perfect_hash_find(const PerfectHashMap<Entry>& map, std::string_view key) {
  auto slot = perfect_hash_slot(map.hash_key, map.displacements, map.entries.size(), key);
  if (!slot || map.entries[*slot].key != key) return nullptr;
  return &map.entries[*slot];
}

// Decodes one complete Brotli stream; nullopt when it is damaged or cut short.
std::optional<std::string> brotli_decompress(std::string_view stored, std::size_t size_hint = 0);

class PerfectHashAssetTable final : public AssetTable {
 public:
  explicit PerfectHashAssetTable(const EmbeddedAssetData& data) : data_(data) {}
  // Decompresses into a new buffer on every call.
  std::optional<std::string> get(std::string_view key) const override;
  std::optional<std::string_view> stored(std::string_view key) const override;
  std::vector<HashRecord> page_hashes(std::string_view page_key) const override;

 private:
  const EmbeddedAssetData& data_;
};

// The front end built into this program: defined by the generated source of library ostl_assets.
const EmbeddedAssetData& built_in_asset_data();

}  // namespace ostl::shell
