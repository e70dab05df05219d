#pragma once
// The clipboard history: Clip records, ClipState, history.json with its picture files, the
// content key and thumbnails; writing clips back, pasting, the own-write mark, the fill-ins, the
// watcher, the transforms, the gallery window, the paste stack and the subsystem's commands.
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/stores.hpp"
#include "images/picture.hpp"
#include "platform/hotkeys.hpp"
#include "platform/input.hpp"
#include "shell/states.hpp"

namespace ostl::shell {
class App;
}
namespace ostl::common {
class CommandTable;
}

namespace ostl::clipboard {

struct Clip {
  std::uint64_t id = 0;
  std::string kind;                  // "text", "image" or "files"
  std::string text;                  // kind "text"; empty for the others
  std::vector<std::string> files;    // kind "files", clipboard order, as stored_path_text
  std::optional<std::string> image;  // "<id>.png" in images/
  std::optional<std::string> thumb;  // JPEG data URL within 160 pixels
  std::optional<std::array<std::uint64_t, 2>> size;  // [width, height]
  std::optional<std::string> source;  // program name; "Ostrolune" for own transforms
  std::uint64_t copied_at = 0;        // Unix seconds
  bool pinned = false;
  std::uint64_t key = 0;  // content key
  bool operator==(const Clip&) const = default;
};

nlohmann::ordered_json clip_to_json(const Clip& c);
// `id`, `kind`, `copiedAt` and `key` are required; `kind` is one of the three names.
std::expected<Clip, std::string> clip_from_json(const nlohmann::ordered_json& v);

// A picture of the history: layout Rgba8, rows from the top.
using RgbaPicture = images::Picture;
struct TextCapture {
  std::string text;
};
struct FilesCapture {
  std::vector<std::string> files;
};
using Capture = std::variant<TextCapture, RgbaPicture, FilesCapture>;

using platform::WindowHandle;

struct ClipState {
  std::filesystem::path folder;  // <app data>/clipboard
  std::vector<Clip> items;       // newest first
  std::uint64_t limit = 300;     // most unpinned items kept
  std::uint64_t next_id = 1;
  std::deque<std::uint64_t> stack;  // paste stack, first in first out
  std::optional<std::uint32_t> ignore_seq;
  std::optional<std::uint32_t> seen_seq;  // the last sequence number the watcher looked at
  WindowHandle target = 0;
};

// The lock every clipboard write of the program holds until its own-write mark is set; the
// watcher takes it before it compares a change with the mark and keeps it while it reads the
// content. Taken before ClipState, never after it.
struct ClipboardWriteGate {};
using ClipboardWriteLock = shell::Guarded<ClipboardWriteGate>::Locked;

inline constexpr const char* kClipboardFolder = "clipboard";
inline constexpr const char* kHistoryFile = "history.json";
inline constexpr const char* kImagesFolder = "images";
inline constexpr std::size_t kMaxPictures = 60;
inline constexpr std::uint64_t kMaxPictureBytes = 400ull * 1024 * 1024;
inline constexpr std::uint32_t kClipThumbBound = 160;
inline constexpr std::uint32_t kSavedThumbBound = 220;

struct History {
  std::vector<Clip> items;
  std::uint64_t next_id = 1;  // largest id + 1, 1 when empty
};

// Reads <folder>/history.json; empty on any failure (an unusable file is kept as .bad). A picture
// record whose file is gone is dropped.
History load_history(const std::filesystem::path& folder, const common::StoreLog& log = {});
// The start value of ClipState: the history as read, the limit as read (not clamped).
ClipState make_clip_state(const std::filesystem::path& folder, History history, std::uint64_t limit);

// ---- the store (callers hold the ClipState lock) ----
std::uint64_t content_key(const Capture& capture);
// The compact JSON text of the records, one record at a time (no tree of the whole list).
std::string history_to_json(const std::vector<Clip>& items);
// clip_list's answer: the pinned items, then the others, each in list order, in the form of
// history.json; in the bytes a prewritten answer holds (core::prewritten_json), so none is copied.
std::vector<std::uint8_t> clip_list_json(const std::vector<Clip>& items);
// A change of the list is kept only when its save succeeds: a failed save answers its error and
// leaves the list, history.json and the picture files as they were.
// Adds the capture at the top, or moves the item with the same key there; trims and saves.
std::expected<void, std::string> history_add_capture(ClipState& state, Capture capture,
                                                     std::optional<std::string> source, std::uint64_t now);
// Items taken out of the list, each with its place before, until the save that follows decides.
struct TakenOut {
  std::vector<std::pair<std::size_t, Clip>> items;  // ascending places
};
TakenOut history_take_out(ClipState& state, const std::function<bool(const Clip&)>& remove);
void history_put_back(ClipState& state, TakenOut taken);
// Keeps every pinned item and, newest first, the unpinned ones within the limit, 60 pictures and
// 400 MiB of picture files (the newest picture always); the others are taken out.
TakenOut history_trim_items(ClipState& state);
// The trim with the pictures of the removed items deleted at once.
void history_trim(ClipState& state);
std::expected<void, std::string> history_save(const ClipState& state);
void history_delete_files(const std::filesystem::path& folder, const TakenOut& removed);
// Saves; then deletes the pictures of what was taken out, or puts it back when the save failed.
std::expected<void, std::string> history_save_or_put_back(ClipState& state, TakenOut taken);
// Moves the item to the top with copiedAt now, then saves.
std::expected<void, std::string> history_touch(ClipState& state, std::uint64_t id, std::uint64_t now);
// Under the ClipState lock: the new limit, a trim and a save. Nothing when the state isn't there.
void apply_history_limit(shell::App& app, std::uint64_t limit);

std::expected<void, std::string> save_picture_png(const std::filesystem::path& path, const RgbaPicture& picture);
std::expected<std::string, std::string> thumbnail_data_url(const RgbaPicture& picture, std::uint32_t bound);
std::optional<std::string> make_saved_thumb(const RgbaPicture& picture);
std::vector<std::filesystem::path> paths_from_strings(const std::vector<std::string>& texts);
// A path as the history and the saved items keep it: its text when that is UTF-8, else a file://
// URI of its bytes percent-encoded, so that a name in another encoding comes back byte for byte.
std::string stored_path_text(const std::filesystem::path& path);
std::filesystem::path path_of_stored_text(std::string_view text);
// A stored path as a person reads it: the path's text with what isn't UTF-8 replaced by U+FFFD.
std::string shown_path_text(std::string_view stored);
// The paths of a files clip, byte for byte as they were copied.
std::vector<std::filesystem::path> clip_paths(const Clip& clip);
// The picture path of a clip: <folder>/images/<image>, none without an image.
std::optional<std::filesystem::path> clip_picture_path(const std::filesystem::path& folder, const Clip& clip);

// ---- writing and pasting ----
// Opens a stored picture by its extension as 8-bit RGBA.
std::expected<RgbaPicture, std::string> open_picture_rgba(const std::filesystem::path& path);
// Puts the clip on the clipboard in its kind's form. Sets no mark and takes no lock.
std::expected<void, std::string> write_clip_to_clipboard(shell::App& app, const Clip& clip,
                                                         const std::optional<std::filesystem::path>& picture);
std::expected<void, std::string> write_picture_to_clipboard(shell::App& app, const RgbaPicture& picture);
// Brings the target forward, waits 80 ms and then until the program's own windows have let go of
// the keyboard (1.5 s more at most) or the target is in front, releases held Alt/Shift/Win and
// sends the window's paste
// keys: Ctrl+V, or Ctrl+Shift+V in a terminal that has it; a terminal without a paste key gets the
// clipboard's text typed. Where no key can reach the window in front, the copy stays on the
// clipboard and a notice asks for the user's own Ctrl+V.
void paste_with_keys(shell::App& app, WindowHandle target);
// A thread of its own for paste_with_keys; false when it could not start.
bool start_paste_thread(shell::App& app, WindowHandle target);

// ---- the own-write mark ----
// Runs `write` under the clipboard-write lock and, when it succeeds, marks it as the program's
// own before the lock is released, so the history never records it. Every clipboard write of the
// program outside this subsystem goes through here.
std::expected<void, std::string> own_clipboard_write(shell::App& app,
                                                     const std::function<std::expected<void, std::string>()>& write);
// Takes the clipboard-write lock for a write of the program's own. Another program's copy that the
// watcher has not looked at yet is recorded first, so a write of ours right after it never hides it.
ClipboardWriteLock lock_clipboard_writes(shell::App& app);
// Marks the clipboard's current content as the program's own write.
void mark_own_clipboard_write(shell::App& app);
// Runs a change of the platform's own under the clipboard-write lock and marks the sequence
// number it returns. load_clipboard hands it to the file manager for its selection read.
void own_clipboard_change(shell::App& app, const std::function<std::optional<std::uint32_t>()>& change);

// ---- fill-ins and typing ----
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
  int weekday = 4;  // 0 Sunday
};
LocalTime local_time_of(std::int64_t unix_seconds);
std::string fill_templates(std::string_view text, const LocalTime& time, std::string_view clipboard_text);
// Types `text` through the clipboard and Ctrl+V, then puts the earlier text back after 400 ms.
std::expected<void, std::string> type_text(shell::App& app, std::string_view text,
                                           std::optional<std::string> earlier = std::nullopt);
// Presses Ctrl+C in the window in front and reads the copied text (marked as our own).
std::optional<std::string> copy_selection(shell::App& app);

// ---- the watcher ----
// The program name of the window's process: the file name, ".exe"/".EXE" endings cut.
std::optional<std::string> foreground_app_name(shell::App& app, WindowHandle window);
// One look at the clipboard against `baseline` (updated). Does not sleep. With
// `again_if_unanswered`, a change whose owner did not answer a read in time is left for another
// look (`baseline` kept) and the answer is true.
bool clipboard_watch_tick(shell::App& app, std::uint32_t& baseline, bool again_if_unanswered = false);
void start_clipboard_watcher(shell::App& app);

// ---- the gallery window ----
void gallery_toggle(shell::App& app);
void gallery_hide_animated(shell::App& app);
void gallery_hide_now(shell::App& app);
// A card dragged out of the gallery, its text (notes and text copies) or its files: "That item is
// gone" (saved items, `source` "saved") or "That copy is gone" (the history) for an unknown id;
// nothing for a card with neither; else the drag is handed to the main thread.
std::expected<void, std::string> gallery_drag(shell::App& app, std::string_view source, std::uint64_t id);
// Main thread: drags the files out of the gallery window; none when any of them is gone.
void gallery_drag_start(shell::App& app, const std::vector<std::filesystem::path>& files);
// Main thread: drags the text out of the gallery window.
void gallery_text_drag_start(shell::App& app, const std::string& text);
// The slide positions: 12 frames of an ease-out cubic from `from` to `to`, rounded.
std::array<std::int32_t, 12> slide_frames(double from, double to);

// ---- the paste stack ----
// The key that pastes the stack's next item, taken only while a stack waits.
inline constexpr const char* kPasteStackKey = "alt+shift+v";
// What the paste-stack key is for, as a desktop's shortcut list shows it.
platform::KeyPurpose paste_stack_key_purpose();
// Queues `ids`, hides the gallery, takes the key and says how many items wait.
void clip_stack_start(shell::App& app, const std::vector<std::uint64_t>& ids);
// Held by a press of the paste-stack key from its look at the stack to its paste.
struct PasteStackTurn {};
// One press: the next item of the stack pasted into the window in front; the last one frees the
// key and says "Paste stack finished.".
void paste_stack_next(shell::App& app);
// paste_stack_next on a thread of its own, as the hotkey handler starts it for each key-down.
void start_paste_stack_press(shell::App& app);

// ---- transforms ----
// A history item made into a new text, picture or file list, put on the clipboard (and pasted
// when `paste`), or a picture saved to the Pictures folder: the answer text, or the sentence.
std::expected<std::string, std::string> clip_transform_worker(shell::App& app, std::uint64_t id,
                                                              const std::string& action, bool paste);

// ---- saving clips ----
std::expected<std::string, std::string> save_clip_to_saved(shell::App& app, std::uint64_t id, bool automatic);

// The loaders, threads and commands of the subsystem.
void load_clipboard(shell::App& app, const std::filesystem::path& app_data, std::uint64_t history_limit,
                    const common::StoreLog& log);
void register_commands(common::CommandTable& table);

}  // namespace ostl::clipboard
