#include "table.hpp"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <brotli/encode.h>
#include <fmt/core.h>

#include "core/encode.hpp"
#include "core/hash.hpp"

namespace ostl::embed {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeysPerPair = 5;

struct KeyHash {
  std::uint32_t g, f1, f2;
};

KeyHash hash_of(std::uint64_t hash_key, std::string_view key) {
  auto h = core::hash::siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1), static_cast<std::uint32_t>(h.h2)};
}

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One attempt under `hash_key`: buckets filled largest first, each with the first pair (d1, d2)
// below n × n that puts all its keys in free, distinct slots.
std::optional<PerfectHash> try_key(const std::vector<std::string>& keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  const std::size_t pairs = (n + kKeysPerPair - 1) / kKeysPerPair;
  std::vector<KeyHash> hashes;
  hashes.reserve(n);
  for (const auto& k : keys) hashes.push_back(hash_of(hash_key, k));

  std::vector<std::vector<std::size_t>> buckets(pairs);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % pairs].push_back(i);
  std::vector<std::size_t> order(pairs);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash out;
  out.hash_key = hash_key;
  out.displacements.resize(pairs);
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  out.slot_to_key = std::vector<std::size_t>(n, kFree);
  std::vector<std::size_t> taken;
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        taken.clear();
        bool ok = true;
        for (std::size_t i : buckets[b]) {
          std::uint32_t mixed = d2 + hashes[i].f1 * d1 + hashes[i].f2;
          std::size_t slot = mixed % n;
          if (out.slot_to_key[slot] != kFree || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            ok = false;
            break;
          }
          taken.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t j = 0; j < taken.size(); ++j) out.slot_to_key[taken[j]] = buckets[b][j];
        out.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return out;
}

void append_string_literal(std::string& out, std::string_view bytes) {
  constexpr std::size_t kPerLine = 40;
  static const char* const kHex = "0123456789abcdef";
  if (bytes.empty()) {
    out += "\"\"";
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % kPerLine == 0) out += i ? "\"\n    \"" : "\"";
    auto c = static_cast<unsigned char>(bytes[i]);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out += '"';
}

std::string literal(std::string_view text) {
  std::string out;
  append_string_literal(out, text);
  return out;
}

std::string displacements_array(std::string_view name, const PerfectHash& ph) {
  std::string out = fmt::format("constexpr std::array<DisplacementPair, {}> {}{{{{", ph.displacements.size(), name);
  for (std::size_t i = 0; i < ph.displacements.size(); ++i) {
    out += fmt::format("{}{{{}u, {}u}}", i ? ", " : "", ph.displacements[i].d1, ph.displacements[i].d2);
  }
  return out + "}};\n";
}

bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> ends) {
  return std::any_of(ends.begin(), ends.end(), [&](std::string_view e) { return key.ends_with(e); });
}

}  // namespace

PerfectHash build_perfect_hash(const std::vector<std::string>& keys, std::uint64_t seed) {
  if (keys.empty()) return {};
  std::uint64_t state = seed;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (auto ph = try_key(keys, splitmix(state))) return *ph;
  }
  throw std::runtime_error("no perfect hash found for the asset keys");
}

std::string brotli_compress(std::string_view bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, kBrotliWindow, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  auto digest = core::hash::sha256(bytes);
  return "'sha256-" + core::encode::base64({reinterpret_cast<const char*>(digest.data()), digest.size()}) + "'";
}

std::expected<std::vector<SourceFile>, std::string> collect(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  std::vector<SourceFile> files;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    SourceFile f;
    f.key = "/" + it->path().lexically_relative(folder).generic_string();
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in && !in.eof()) return std::unexpected(fmt::format("could not read {}", it->path().string()));
    f.bytes = std::move(bytes).str();
    files.push_back(std::move(f));
  }
  if (ec) return std::unexpected(fmt::format("could not list {}: {}", folder.string(), ec.message()));
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

std::string emit_source(const std::vector<SourceFile>& files, int quality) {
  std::vector<std::string> keys, page_keys;
  std::string key_text;
  for (const auto& f : files) {
    keys.push_back(f.key);
    key_text += f.key + '\n';
    if (f.key.ends_with(".html")) page_keys.push_back(f.key);
  }
  // The same files give the same table, so rebuilds are reproducible.
  std::uint64_t seed = core::hash::siphash13_64(0, 0, key_text);
  PerfectHash assets = build_perfect_hash(keys, seed);
  PerfectHash pages = build_perfect_hash(page_keys, seed ^ 0x70616765ULL);

  std::string out =
      "// Generated by tools/embed from the front end's build output. Do not edit.\n"
      "#include <array>\n\n#include \"shell/embedded_assets.hpp\"\n\nnamespace ostl::shell {\nnamespace {\n\n";
  for (std::size_t slot = 0; slot < assets.slot_to_key.size(); ++slot) {
    const SourceFile& f = files[assets.slot_to_key[slot]];
    out += fmt::format("// {}\nconstexpr char kStored{}[] =\n    ", f.key, slot);
    append_string_literal(out, brotli_compress(f.bytes, quality));
    out += ";\n\n";
  }
  out += fmt::format("constexpr std::array<EmbeddedAsset, {}> kAssets{{{{\n", files.size());
  for (std::size_t slot = 0; slot < assets.slot_to_key.size(); ++slot) {
    const SourceFile& f = files[assets.slot_to_key[slot]];
    out += fmt::format("    {{{}, {{kStored{}, sizeof kStored{} - 1}}, {}u}},\n", literal(f.key), slot, slot,
                       f.bytes.size());
  }
  out += "}};\n";
  out += displacements_array("kAssetPairs", assets);

  std::vector<const SourceFile*> scripts;
  for (const auto& f : files) {
    if (ends_with_any(f.key, {".js", ".mjs"})) scripts.push_back(&f);
  }
  out += fmt::format("constexpr std::array<EmbeddedHashRecord, {}> kScriptHashes{{{{\n", scripts.size());
  for (const SourceFile* f : scripts) {
    out += fmt::format("    {{HashRecord::Kind::Script, \"{}\"}},  // {}\n", sha256_source(f->bytes), f->key);
  }
  out += "}};\n";

  // The pages carry no inline scripts, so every page's own list is empty.
  out += fmt::format("constexpr std::array<EmbeddedPage, {}> kPages{{{{\n", page_keys.size());
  for (std::size_t slot = 0; slot < pages.slot_to_key.size(); ++slot) {
    out += fmt::format("    {{{}, {{}}}},\n", literal(page_keys[pages.slot_to_key[slot]]));
  }
  out += "}};\n";
  out += displacements_array("kPagePairs", pages);

  out += fmt::format(
      "\nconstexpr EmbeddedAssetData kData{{\n"
      "    {{0x{:016x}ULL, kAssetPairs, kAssets}},\n"
      "    kScriptHashes,\n"
      "    {{0x{:016x}ULL, kPagePairs, kPages}},\n"
      "}};\n\n}}  // namespace\n\n"
      "const EmbeddedAssetData& built_in_asset_data() {{ return kData; }}\n\n}}  // namespace ostl::shell\n",
      assets.hash_key, pages.hash_key);
  return out;
}

}  // namespace ostl::embed
