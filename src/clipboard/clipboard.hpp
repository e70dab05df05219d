#pragma once
// The clipboard history: Clip records, ClipState and its store history.json.
#include <array>
#include <cstdint>
#include <deque>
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

struct Clip {
  std::uint64_t id = 0;
  std::string kind;                   // "text", "image" or "files"
  std::optional<std::string> text;    // for text
  std::vector<std::string> files;     // for files
  std::optional<std::string> image;   // picture file name in images/, for a picture
  std::optional<std::string> thumb;   // JPEG data URL
  std::optional<std::array<std::uint64_t, 2>> size;  // [width, height] of a picture
  std::optional<std::string> source;  // program name, "Ostrolune" for own transforms
  std::int64_t copied_at = 0;         // Unix seconds
  bool pinned = false;
  std::uint64_t key = 0;              // content key
  bool operator==(const Clip&) const = default;
};

nlohmann::ordered_json clip_to_json(const Clip& c);
// `id`, `kind`, `copiedAt` and `key` are required; the rest are optional.
std::expected<Clip, std::string> clip_from_json(const nlohmann::ordered_json& v);

// A window handle; 0 is no window.
using WindowHandle = std::uint64_t;

struct ClipState {
  std::filesystem::path folder;  // <app data>/clipboard
  std::vector<Clip> items;       // newest first
  std::uint64_t limit = 300;     // most unpinned items kept
  std::uint64_t next_id = 1;
  std::deque<std::uint64_t> stack;     // paste stack, first in first out
  std::optional<std::uint32_t> ignore_seq;
  WindowHandle target = 0;
};

inline constexpr const char* kClipboardFolder = "clipboard";
inline constexpr const char* kHistoryFile = "history.json";
inline constexpr std::size_t kMaxPictures = 60;
inline constexpr std::uint64_t kMaxPictureBytes = 400ull * 1024 * 1024;

struct History {
  std::vector<Clip> items;
  std::uint64_t next_id = 1;  // largest id + 1, 1 when empty
};

// Reads <folder>/history.json; empty on any failure (an unusable file is kept as .bad).
History load_history(const std::filesystem::path& folder, const common::StoreLog& log = {});
// The start value of ClipState: the history as read, the limit as read (not clamped).
ClipState make_clip_state(const std::filesystem::path& folder, History history, std::uint64_t limit);

// Keeps every pinned item and, newest first, the unpinned ones within the limit, 60 pictures and
// 400 MiB of picture files (the newest picture always); deletes the pictures of the others.
void history_trim(ClipState& state);
// Writes the items compactly to history.json through a temporary file.
std::expected<void, std::string> history_save(const ClipState& state);
// Under the ClipState lock: the new limit, a trim and a save. Nothing when the state isn't there.
void apply_history_limit(shell::App& app, std::uint64_t limit);

// Starts the clipboard watcher. Not built yet: it starts nothing.
void start_clipboard_watcher(shell::App& app);
// The gallery key's action: hides the gallery when shown, else shows it. Not built yet: nothing.
void gallery_toggle(shell::App& app);

}  // namespace ostl::clipboard
