#pragma once
// The saved items (notes, pictures, kept files) and their store snippets.json.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/stores.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::clipboard {

struct Snippet {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> text;   // for a note
  std::string kind;                  // "text", "image" or "file"
  std::optional<std::string> image;  // stored picture file, for a picture
  std::optional<std::string> path;   // the kept file
  std::optional<std::string> thumb;  // JPEG data URL
  // A picture's [width, height]; a kept file's [bytes, 1 for a folder else 0].
  std::optional<std::array<std::uint64_t, 2>> size;
  bool operator==(const Snippet&) const = default;
};

struct Snippets {
  std::filesystem::path path;  // snippets.json
  std::vector<Snippet> items;  // stored order, oldest first
};

inline constexpr const char* kSnippetsFile = "snippets.json";
inline constexpr const char* kShelfFile = "shelf.json";
inline constexpr const char* kShelfImportedFile = "shelf.json.imported";

nlohmann::ordered_json snippet_to_json(const Snippet& s);
// `id`, `name` and `kind` are required; the rest are optional.
std::expected<Snippet, std::string> snippet_from_json(const nlohmann::ordered_json& v);

// The two example notes of a first start.
std::vector<Snippet> example_snippets();

// Reads snippets.json (the example notes on any failure, not written), then imports a shelf.json
// lying beside it once: its paths become kept files (saving snippets.json) and the file is moved
// to shelf.json.imported.
Snippets snippets_load(const std::filesystem::path& file, const common::StoreLog& log = {});
// Writes the items indented by two spaces.
std::expected<void, std::string> snippets_save(const Snippets& s);

// Keeps files as saved items and sends "saved-changed". Not built yet: it answers the
// not-built error and keeps nothing.
std::expected<void, std::string> save_to_saved(shell::App& app, const std::vector<std::filesystem::path>& paths);

}  // namespace ostl::clipboard
