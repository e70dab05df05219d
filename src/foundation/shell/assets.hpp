#pragma once
// The embedded front end, as the page server reads it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::shell {

struct HashRecord {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string source;  // "'sha256-...'"
};

class AssetTable {
 public:
  virtual ~AssetTable() = default;
  // The decompressed bytes of the asset with request key `key` ("/index.html"), when present.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  // The asset's bytes as stored, one Brotli stream, when the table keeps them compressed; they
  // live as long as the table.
  virtual std::optional<std::string_view> stored(std::string_view key) const {
    (void)key;
    return std::nullopt;
  }
  // The global script hashes followed by the page's own records.
  virtual std::vector<HashRecord> page_hashes(std::string_view page_key) const = 0;
};

// A table held in memory: for tests and for builds without a front end.
class MapAssetTable final : public AssetTable {
 public:
  MapAssetTable() = default;
  MapAssetTable(std::map<std::string, std::string, std::less<>> assets, std::vector<HashRecord> global_hashes,
                std::map<std::string, std::vector<HashRecord>, std::less<>> page_hashes = {});
  void put(std::string key, std::string bytes);
  // Keeps a Brotli stream of an asset put in (the caller compresses it).
  void put_stored(std::string key, std::string brotli);
  std::optional<std::string> get(std::string_view key) const override;
  std::optional<std::string_view> stored(std::string_view key) const override;
  std::vector<HashRecord> page_hashes(std::string_view page_key) const override;

 private:
  std::map<std::string, std::string, std::less<>> assets_;
  std::map<std::string, std::string, std::less<>> stored_;
  std::vector<HashRecord> global_hashes_;
  std::map<std::string, std::vector<HashRecord>, std::less<>> page_hashes_;
};

// The placeholder token that pages carry where the server writes a fresh style nonce.
inline constexpr std::string_view kNonceToken = "__OSTL_NONCE__";

}  // namespace ostl::shell
