/*
 * Holds the saved items as a list in memory and writes it whole to one JSON file after a change.
 * snippets_load builds the list and takes in an older shelf file; the add and put functions then
 * change it under a lock that their caller holds. Those two copy the list first and put the copy
 * back when snippets_save fails, so memory and disk stay in step. save_to_saved is the entry that
 * takes the lock itself and announces the change once the lock is released.
 */
#include "clipboard/snippets.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "images/images.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// One table serves both encoding and decoding, so a field added here is written and read alike. It
// is built on the first call and shared afterwards.
const common::FieldTable<Snippet>& snippet_fields() {
  using common::field;
  using common::Need;
  static const common::FieldTable<Snippet> table{
      field("id", &Snippet::id, Need::Required),
      field("name", &Snippet::name, Need::Required),
      field("text", &Snippet::text),
      field("kind", &Snippet::kind),
      field("image", &Snippet::image),
      field("path", &Snippet::path),
      field("thumb", &Snippet::thumb),
      field("size", &Snippet::size),
  };
  return table;
}

// The paths of an older shelf.json: an array of objects, each with a `path` text.
std::optional<std::vector<fs::path>> shelf_paths(const std::string& bytes) {
  auto json = core::parse_strict(bytes);
  // One malformed entry refuses the whole list, so a shelf is never imported in part. An empty
  // array is a valid, empty list.
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<fs::path> paths;
  for (const auto& e : *json) {
    if (!e.is_object()) return std::nullopt;
    auto it = e.find("path");
    if (it == e.end() || !it->is_string()) return std::nullopt;
    paths.push_back(core::path_from_utf8(it->get<std::string>()));
  }
  return paths;
}

// Puts the number after the system's text, for example "Permission denied (os error 13)".
std::string os_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

OJson snippet_to_json(const Snippet& s) { return common::encode_record(s, snippet_fields()); }

std::expected<Snippet, std::string> snippet_from_json(const OJson& v) {
  auto s = common::decode_record(v, snippet_fields());
  // The field table takes any text as a kind, so the three known names are checked here, after
  // decoding.
  if (s && s->kind != "text" && s->kind != "image" && s->kind != "file")
    return std::unexpected("unknown kind " + s->kind);
  return s;
}

std::vector<Snippet> example_snippets() {
  Snippet thanks;
  thanks.id = 1;
  thanks.name = "Example: thanks";
  thanks.text = "Thanks for getting back to me! I'll take a look and reply by {weekday}.";
  Snippet date;
  date.id = 2;
  date.name = "Example: today's date";
  date.text = "{date}";
  return {thanks, date};
}

// One more than the largest id, or 1 for an empty list. Ids 1, 2 and 4 give 5; once 4 is deleted
// the next is 3, so an id can come back after its item is gone.
std::uint64_t next_snippet_id(const Snippets& s) {
  std::uint64_t next = 1;
  for (const auto& item : s.items) next = std::max(next, item.id + 1);
  return next;
}

Snippets snippets_load(const fs::path& file, const common::StoreLog& log) {
  Snippets out;
  out.path = file;
  auto loaded = common::load_json_store<std::vector<Snippet>>(
      file, true, [](const OJson& v) { return common::decode_list<Snippet>(v, snippet_from_json); }, log);
  out.items = loaded.value ? std::move(*loaded.value) : example_snippets();

  const fs::path shelf = file.parent_path() / kShelfFile;
  auto read = core::store::read_file(shelf);
  // With no readable shelf file there is nothing to import, and the list is returned as loaded.
  if (!read || !*read) return out;
  // An import that couldn't be written is not kept: shelf.json stays for the next start.
  if (auto paths = shelf_paths(**read)) {
    if (!snippets_add_files(out, *paths)) return out;
  }
  std::error_code ec;
  // A shelf that couldn't be parsed is moved aside too, so it isn't tried at each start. If the
  // move itself fails, the next load imports again, and paths already held only move to the end.
  fs::rename(shelf, file.parent_path() / kShelfImportedFile, ec);
  return out;
}

std::expected<void, std::string> snippets_save(const Snippets& s) {
  OJson list = OJson::array();
  for (const auto& item : s.items) list.push_back(snippet_to_json(item));
  std::error_code ec;
  const fs::path folder = s.path.parent_path();
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_text(ec));
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw and lose the save.
  auto written = core::store::write_atomic(s.path, list.dump(2, ' ', false, OJson::error_handler_t::replace));
  if (!written) return written;
  // Narrows the file to its owner. The list is already written at this point, so a failure here
  // doesn't fail the save.
  fs::permissions(s.path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  return {};
}

std::expected<std::uint64_t, std::string> snippets_add_files(Snippets& s, std::span<const fs::path> paths) {
  // A full copy, because the loop both appends and reorders, and undoing single steps would be
  // harder to get right.
  const std::vector<Snippet> before = s.items;
  std::uint64_t added = 0;
  for (const auto& path : paths) {
    std::error_code ec;
    // Describes a link itself, while the check below follows it. A dangling link is skipped, and a
    // link to an existing file is kept with size [0, 0], being neither a regular file nor a
    // folder.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(fs::status(path, ec))) continue;
    const std::string text = stored_path_text(path);
    auto held = std::find_if(s.items.begin(), s.items.end(), [&](const Snippet& x) { return x.path == text; });
    if (held != s.items.end()) {
      Snippet moved = std::move(*held);
      s.items.erase(held);
      // The item is out of the list before the id is chosen, so its old id doesn't count. With ids
      // 1, 2 and 3, moving 1 gives it 4, while moving 3 gives it 3 again.
      moved.id = next_snippet_id(s);
      s.items.push_back(std::move(moved));
      continue;
    }
    Snippet item;
    if (is_picture_file(path)) {
      // A picture that can't be opened is still kept, just without a thumbnail.
      if (auto opened = images::open_picture(path)) item.thumb = make_saved_thumb(opened->picture);
    }
    const bool regular = status.type() == fs::file_type::regular;
    const bool folder = status.type() == fs::file_type::directory;
    std::uint64_t bytes = 0;
    if (regular) {
      bytes = fs::file_size(path, ec);
      // On an error file_size returns the largest possible number, which must not be stored as a
      // size.
      if (ec) bytes = 0;
    }
    item.size = std::array<std::uint64_t, 2>{bytes, folder ? 1u : 0u};
    item.id = next_snippet_id(s);
    // A path ending in a slash has no last part, so the whole path becomes the name.
    const fs::path last = path.filename();
    item.name = core::text::repair_utf8(core::path_to_utf8(last.empty() ? path : last));
    item.kind = "file";
    item.path = text;
    s.items.push_back(std::move(item));
    ++added;
  }
  // Runs even when nothing was added, since held items may have moved.
  if (auto saved = snippets_save(s); !saved) {
    s.items = before;
    return std::unexpected(saved.error());
  }
  return added;
}

std::expected<std::uint64_t, std::string> snippet_put_text(Snippets& s, std::optional<std::uint64_t> id,
                                                           std::string_view name, std::string_view text) {
  // The trimmed text serves the blank check and the name; the note itself stores the text as
  // given.
  const std::string_view trimmed = core::text::trim_white(text);
  if (trimmed.empty()) return std::unexpected(std::string(kBlankNoteText));
  std::string label(core::text::trim_white(name));
  if (label.empty()) {
    // Without a line break find gives npos and substr takes everything. The text is trimmed
    // already, so this first line can't be blank.
    std::string_view line = trimmed.substr(0, trimmed.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::text::trim_white(line);
    // Steps over at most 40 characters, stopping only at boundaries so that none is split. A line
    // of 40 letters stays whole; one of 41 is cut to 40 and gets an ellipsis.
    std::size_t i = 0, n = 0;
    while (i < line.size() && n < 40) {
      i = core::text::next_boundary(line, i + 1);
      ++n;
    }
    label = std::string(line.substr(0, i));
    if (i < line.size()) label += "\u2026";
  }
  const std::vector<Snippet> before = s.items;
  std::uint64_t out = 0;
  // An id that no item has ends up at the end of the list, just like no id, and adds a new note
  // under a fresh id.
  auto it = id ? std::find_if(s.items.begin(), s.items.end(), [&](const Snippet& x) { return x.id == *id; })
               : s.items.end();
  if (it != s.items.end()) {
    it->name = std::move(label);
    it->text = std::string(text);
    out = it->id;
  } else {
    Snippet note;
    note.id = next_snippet_id(s);
    note.name = std::move(label);
    note.text = std::string(text);
    out = note.id;
    s.items.push_back(std::move(note));
  }
  if (auto saved = snippets_save(s); !saved) {
    s.items = before;
    return std::unexpected(saved.error());
  }
  return out;
}

std::vector<Snippet> snippets_prune_missing(Snippets& s) {
  // Only kept files can go missing; notes and pictures stay. A file item without a path can't be
  // found again and is dropped, and any error reading the status counts as gone.
  const auto gone = std::erase_if(s.items, [](const Snippet& x) {
    if (x.kind != "file") return false;
    if (!x.path) return true;
    std::error_code ec;
    (void)fs::status(path_of_stored_text(*x.path), ec);
    return static_cast<bool>(ec);
  });
  // Writes only when something was dropped, so plain listing leaves the disk alone.
  if (gone) (void)snippets_save(s);
  // Sorted as a copy, because the list itself must keep its stored order.
  std::vector<Snippet> copy = s.items;
  std::stable_sort(copy.begin(), copy.end(), [](const Snippet& a, const Snippet& b) { return a.id > b.id; });
  return copy;
}

// The stored name is relative to the folder beside the store file. Notes and kept files have no
// picture of their own and give nullopt.
std::optional<fs::path> saved_item_file_path(const fs::path& store_file, const Snippet& s) {
  if (!s.image) return std::nullopt;
  return store_file.parent_path() / kSavedFolder / core::path_from_utf8(*s.image);
}

// Judges by the name alone and never opens the file. "photo.PNG" passes; ".png", "photo." and
// "photo" don't, as each lacks a stem or an ending.
bool is_picture_file(const fs::path& path) {
  const std::string name = core::path_to_utf8(path.filename());
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  const std::string ext = name.substr(dot + 1);
  if (!core::text::valid_utf8(ext)) return false;
  static const char* const kExt[] = {"png", "jpg",  "jpeg", "gif", "bmp",  "webp", "tif",
                                     "tiff", "ico", "tga",  "heic", "heif", "avif", "apng"};
  const std::string lower = core::text::to_lower(ext);
  return std::find(std::begin(kExt), std::end(kExt), lower) != std::end(kExt);
}

std::expected<std::uint64_t, std::string> save_to_saved(shell::App& app, std::span<const fs::path> paths) {
  // Asks without assuming the state exists, so a call before the saved items are loaded gets an
  // error to show.
  auto* state = app.states().try_get<Snippets>();
  if (!state) return std::unexpected(std::string("The saved items aren't loaded"));
  std::expected<std::uint64_t, std::string> added = 0;
  {
    auto s = state->lock();
    added = snippets_add_files(*s, paths);
  }
  // Sent outside the lock, and also when the count is 0, because held items may have moved.
  if (added) app.emit_all("saved-changed", nullptr);
  return added;
}

}  // namespace ostl::clipboard
