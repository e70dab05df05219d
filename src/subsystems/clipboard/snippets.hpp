#pragma once
// The saved items (notes, pictures, kept files) and their store snippets.json.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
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
  std::string text;                  // a note's text, exactly as given; empty for the others
  std::string kind = "text";         // "text", "image" or "file"
  std::optional<std::string> image;  // stored picture file in saved/, for a picture
  std::optional<std::string> path;   // the kept file, as stored_path_text (clipboard.hpp)
  std::optional<std::string> thumb;  // JPEG data URL within 220 pixels
  // A picture's [width, height]; a kept file's [bytes, 1 for a folder else 0].
  std::optional<std::array<std::uint64_t, 2>> size;
  bool operator==(const Snippet&) const = default;
};

struct Snippets {
  std::filesystem::path path;  // snippets.json
  std::vector<Snippet> items;  // stored order, oldest first
};

inline constexpr const char* kSnippetsFile = "snippets.json";
inline constexpr const char* kSavedFolder = "saved";
inline constexpr const char* kShelfFile = "shelf.json";
inline constexpr const char* kShelfImportedFile = "shelf.json.imported";
inline constexpr const char* kBlankNoteText = "A snippet needs some text";

nlohmann::ordered_json snippet_to_json(const Snippet& s);
// `id` and `name` are required; `kind` is one of the three names.
std::expected<Snippet, std::string> snippet_from_json(const nlohmann::ordered_json& v);

// The two example notes of a store that can't be read.
std::vector<Snippet> example_snippets();

// Reads snippets.json (the example notes on any failure, not written), then imports a shelf.json
// lying beside it once: its paths become kept files (saving snippets.json) and the file is moved
// to shelf.json.imported.
Snippets snippets_load(const std::filesystem::path& file, const common::StoreLog& log = {});
// Writes the items indented by two spaces. The caller holds the Snippets lock (all below too).
// The changes below are kept only when their save succeeds; a failed save leaves the items as
// they were and answers its error.
std::expected<void, std::string> snippets_save(const Snippets& s);
// Keeps each existing path as a file item (a held path moves to the end with a new id); the
// number of new items.
std::expected<std::uint64_t, std::string> snippets_add_files(Snippets& s, std::span<const std::filesystem::path> paths);
// Edits the note with that id, or adds one; the note's id.
std::expected<std::uint64_t, std::string> snippet_put_text(Snippets& s, std::optional<std::uint64_t> id,
                                                           std::string_view name, std::string_view text);
// Drops file items whose file is gone (saving when any went); a copy sorted by id, largest first.
std::vector<Snippet> snippets_prune_missing(Snippets& s);
std::optional<std::filesystem::path> saved_item_file_path(const std::filesystem::path& store_file, const Snippet& s);
bool is_picture_file(const std::filesystem::path& path);
std::uint64_t next_snippet_id(const Snippets& s);

// Keeps files as saved items (takes the Snippets lock) and sends "saved-changed".
std::expected<std::uint64_t, std::string> save_to_saved(shell::App& app, std::span<const std::filesystem::path> paths);

}  // namespace ostl::clipboard
