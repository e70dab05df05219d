/*
 * Looks up keys in constant perfect-hash tables and unpacks the Brotli streams found there.
 * Hashing leads a key to one slot, and perfect_hash_find then compares the key stored in it,
 * because an unknown key lands on some slot too. The table object keeps a reference to its data,
 * so that data must outlive both the table and the views that stored() returns.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include "core/hash.hpp"

namespace ostl::shell {

std::optional<std::size_t> perfect_hash_slot(std::uint64_t hash_key, std::span<const DisplacementPair> displacements,
                                             std::size_t entries, std::string_view key) {
  // Both sizes are divisors below, so an empty map has to stop here.
  if (entries == 0 || displacements.empty()) return std::nullopt;
  auto h = core::hash::siphash13_128(0, hash_key, key);
  auto g = static_cast<std::uint32_t>(h.h1 >> 32);
  auto f1 = static_cast<std::uint32_t>(h.h1);
  auto f2 = static_cast<std::uint32_t>(h.h2);
  const DisplacementPair& d = displacements[g % displacements.size()];
  // With the pair d1 = 4, d2 = 3, f1 = 5, f2 = 6 and 7 entries, the sum is 3 + 20 + 6 = 29, which
  // is slot 1.
  std::uint32_t mixed = d.d2 + f1 * d.d1 + f2;  // wraps modulo 2^32
  return static_cast<std::size_t>(mixed % entries);
}

std::optional<std::string> brotli_decompress(std::string_view stored, std::size_t size_hint) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  // The hint saves reallocations; a wrong one does not change the result.
  out.reserve(size_hint);
  std::size_t avail_in = stored.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  BrotliDecoderResult result;
  // A stream cut short ends the loop with a request for more input, which fails the success test
  // below.
  do {
    std::uint8_t buf[16384];
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Bytes left after the end of the stream mean it was not one stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> PerfectHashAssetTable::get(std::string_view key) const {
  const EmbeddedAsset* asset = perfect_hash_find(data_.assets, key);
  if (!asset) return std::nullopt;
  return brotli_decompress(asset->stored, asset->size);
}

std::optional<std::string_view> PerfectHashAssetTable::stored(std::string_view key) const {
  const EmbeddedAsset* asset = perfect_hash_find(data_.assets, key);
  if (!asset) return std::nullopt;
  return asset->stored;
}

// A key without a page entry still gets the shared script hashes.
std::vector<HashRecord> PerfectHashAssetTable::page_hashes(std::string_view page_key) const {
  std::vector<HashRecord> out;
  for (const auto& h : data_.script_hashes) out.push_back({h.kind, std::string(h.source)});
  if (const EmbeddedPage* page = perfect_hash_find(data_.pages, page_key)) {
    for (const auto& h : page->hashes) out.push_back({h.kind, std::string(h.source)});
  }
  return out;
}

}  // namespace ostl::shell
