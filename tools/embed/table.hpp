#pragma once
// The build-time half of the embedded asset table: collecting a build output folder,
// compressing, choosing the perfect hash and writing the C++ source.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.hpp"

namespace ostl::embed {

inline constexpr int kBrotliWindow = 22;  // 2^22-byte window
inline constexpr int kBrotliQuality = 11;

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<shell::DisplacementPair> displacements;
  std::vector<std::size_t> slot_to_key;  // the index into the keys of the key in each slot
};

// Chooses a hash key and displacements under which every key has a slot of its own (five keys
// per pair). The search starts from `seed` and is deterministic. Keys must be distinct.
PerfectHash build_perfect_hash(const std::vector<std::string>& keys, std::uint64_t seed);

std::string brotli_compress(std::string_view bytes, int quality = kBrotliQuality);

// "'sha256-" + Base64 of the SHA-256 digest + "'".
std::string sha256_source(std::string_view bytes);

struct SourceFile {
  std::string key;    // "/" + path relative to the folder, forward slashes
  std::string bytes;
};

// Every regular file under `folder`, sorted by key.
std::expected<std::vector<SourceFile>, std::string> collect(const std::filesystem::path& folder);

// The C++ source defining shell::built_in_asset_data() for these files.
std::string emit_source(const std::vector<SourceFile>& files, int quality = kBrotliQuality);

}  // namespace ostl::embed
