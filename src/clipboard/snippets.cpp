/*
 * Stores the saved items as JSON and takes over the entries of an older shelf file. snippets_load
 * first fills the list from the store or with the examples, then appends one file item for each
 * shelf path, saves, and renames the shelf file so that the next load doesn't find it. The shelf
 * step comes second because new ids are counted on from those already in the list.
 */
#include "clipboard/snippets.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "common/commands.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/store.hpp"

namespace ostl::clipboard {

namespace {
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

const common::FieldTable<Snippet>& snippet_fields() {
  using common::field;
  using common::Need;
  static const common::FieldTable<Snippet> table{
      field("id", &Snippet::id, Need::Required),
      field("name", &Snippet::name, Need::Required),
      field("text", &Snippet::text),
      field("kind", &Snippet::kind, Need::Required),
      field("image", &Snippet::image),
      field("path", &Snippet::path),
      field("thumb", &Snippet::thumb),
      field("size", &Snippet::size),
  };
  return table;
}

// The paths of an older shelf.json: an array of objects, each with a `path` text.
std::optional<std::vector<std::string>> shelf_paths(const std::string& bytes) {
  // All or nothing: one entry that isn't an object with a text path rejects the whole list, so a
  // shelf is never imported in part.
  auto json = core::parse_strict(bytes);
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& e : *json) {
    if (!e.is_object()) return std::nullopt;
    auto it = e.find("path");
    if (it == e.end() || !it->is_string()) return std::nullopt;
    paths.push_back(core::path_from_utf8(it->get<std::string>()));
  }
  return paths;
}

// Builds the item from the path alone and doesn't copy the file. A path that no longer exists
// still gives an item, since both disk queries report errors through ec instead of throwing.
Snippet kept_file(std::uint64_t id, const fs::path& path) {
  Snippet s;
  s.id = id;
  s.kind = "file";
  s.name = core::path_to_utf8(path.filename());
  s.path = core::path_to_utf8(path);
  std::error_code ec;
  const bool dir = fs::is_directory(path, ec);
  std::uint64_t bytes = 0;
  if (!dir) {
    bytes = fs::file_size(path, ec);
    if (ec) bytes = 0;
  }
  // A file of 1200 bytes gives [1200, 0], a folder [0, 1], and a file whose size can't be read [0,
  // 0].
  s.size = std::array<std::uint64_t, 2>{bytes, dir ? 1u : 0u};
  return s;
}

}  // namespace

OJson snippet_to_json(const Snippet& s) { return common::encode_record(s, snippet_fields()); }

std::expected<Snippet, std::string> snippet_from_json(const OJson& v) {
  return common::decode_record(v, snippet_fields());
}

std::vector<Snippet> example_snippets() {
  Snippet thanks;
  thanks.id = 1;
  thanks.name = "Example: thanks";
  thanks.text = "Thanks for getting back to me! I'll take a look and reply by {weekday}.";
  thanks.kind = "text";
  Snippet date;
  date.id = 2;
  date.name = "Example: today's date";
  date.text = "{date}";
  date.kind = "text";
  return {thanks, date};
}

Snippets snippets_load(const fs::path& file, const common::StoreLog& log) {
  Snippets out;
  out.path = file;
  auto loaded = common::load_json_store<std::vector<Snippet>>(
      file, false, [](const OJson& v) { return common::decode_list<Snippet>(v, snippet_from_json); }, log);
  // A stored list that is empty still counts as a value, so a user who deleted every item doesn't
  // get the examples back.
  out.items = loaded.value ? std::move(*loaded.value) : example_snippets();

  const fs::path shelf = file.parent_path() / kShelfFile;
  auto read = core::store::read_file(shelf);
  if (!read || !*read) return out;
  if (auto paths = shelf_paths(**read); paths && !paths->empty()) {
    std::uint64_t next = 1;
    // With the two examples in the list, next becomes 3, and the first two imported paths get ids
    // 3 and 4.
    for (const auto& s : out.items) next = std::max(next, s.id + 1);
    for (const auto& p : *paths) out.items.push_back(kept_file(next++, p));
    // The import is kept even when the write fails: the items are in memory and the next save
    // writes them.
    (void)snippets_save(out);
  }
  std::error_code ec;
  // Also reached when the shelf was empty or malformed, so it is moved aside then too. A failed
  // rename is ignored and the loaded items are still returned.
  fs::rename(shelf, file.parent_path() / kShelfImportedFile, ec);
  return out;
}

std::expected<void, std::string> snippets_save(const Snippets& s) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  OJson list = OJson::array();
  for (const auto& item : s.items) list.push_back(snippet_to_json(item));
  return common::write_json_store(s.path, list, true);
}

std::expected<void, std::string> save_to_saved(shell::App&, const std::vector<fs::path>&) {
  return std::unexpected(common::not_built_text("save_to_saved"));
}

}  // namespace ostl::clipboard
