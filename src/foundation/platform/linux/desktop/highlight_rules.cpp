/*
 * Matches window titles, class names and accessible roles against a folder and its files, and does
 * the box arithmetic that places entries on screen. Folders, and titles that are whole paths, go
 * through plain_folder first, so two spellings of one path compare equal. selected_paths picks its
 * candidate folders with title_shows_folder, then asks the caller's exists about the entries. The
 * functions share only constant tables, so they can be called in any order.
 */
#include "platform/linux/desktop/highlight_rules.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "core/paths.hpp"

namespace ostl::platform::linux_ {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kFileManagers = {"nautilus", "nemo",      "caja",   "thunar",
                                                           "pcmanfm",  "pcmanfm-qt", "dolphin"};

// Separators between a folder's name and the program's in window titles ("pics - Thunar",
// "pics — Dolphin").
constexpr std::string_view kTitleSeparators[] = {" - ", " \u2014 "};
// Thunar 4.18, Caja 1.26 and Nemo 5.6 open a window for every item, whatever windows they have
// open.
constexpr std::string_view kOpensAWindow[] = {"thunar", "caja", "nemo"};
constexpr std::string_view kEntryRoles[] = {"icon", "list item", "table cell", "grid cell"};

// The folder as it is compared: lexically normal, without a trailing separator.
fs::path plain_folder(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  // Root has no relative path, so "/" stays whole; "/home/u/pics/" has an empty filename after its
  // last slash and becomes "/home/u/pics".
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_file_manager_class(std::string_view wm_class) {
  std::string name = lower_ascii(wm_class);
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  return std::find(kFileManagers.begin(), kFileManagers.end(), name) != kFileManagers.end();
}

bool title_shows_folder(std::string_view title, const fs::path& folder) {
  if (folder.empty() || title.empty()) return false;
  const fs::path plain = plain_folder(folder);
  std::string_view shown = title;
  for (std::string_view sep : kTitleSeparators) {
    const std::size_t at = shown.rfind(sep);
    // The tail must name a file manager: "pics - old" stays whole, while "pics - old - Thunar"
    // loses only " - Thunar", because rfind takes the last separator.
    if (at != std::string_view::npos && is_file_manager_class(shown.substr(at + sep.size()))) {
      shown = shown.substr(0, at);
      break;
    }
  }
  // A title that is a path must match as a whole, so "/home/v/pics" doesn't pass for
  // "/home/u/pics" on the shared base name.
  if (shown.starts_with('/')) return plain_folder(core::path_from_utf8(std::string(shown))) == plain;
  const fs::path name = plain.filename();
  return !name.empty() && shown == core::path_to_utf8(name);
}

bool show_items_opens_a_window(std::string_view wm_class) {
  const std::string name = lower_ascii(wm_class);
  return std::find(std::begin(kOpensAWindow), std::end(kOpensAWindow), name) != std::end(kOpensAWindow);
}

bool is_entry_role(std::string_view role) {
  return std::find(std::begin(kEntryRoles), std::end(kEntryRoles), role) != std::end(kEntryRoles);
}

bool entry_named(std::string_view role, std::string_view name, std::string_view text, std::string_view wanted) {
  if (wanted.empty() || !is_entry_role(role)) return false;
  return name.empty() ? text == wanted : name == wanted;
}

std::optional<ScreenBox> visible_part(const ScreenBox& entry, const ScreenBox& window) {
  const ScreenBox box{std::max(entry.left, window.left), std::max(entry.top, window.top),
                      std::min(entry.right, window.right), std::min(entry.bottom, window.bottom)};
  if (box.left >= box.right || box.top >= box.bottom) return std::nullopt;
  return box;
}

ScreenBox frame_on_screen(const ScreenBox& frame, const std::optional<ScreenBox>& client) {
  if (!client || frame.left != 0 || frame.top != 0 || (client->left == 0 && client->top == 0)) return frame;
  // Only the corner comes from the client area, the size stays the frame's: (0, 0, 1200, 800) with
  // a client at (200, 150) becomes (200, 150, 1400, 950).
  return moved_as(frame, frame, *client);
}

ScreenBox moved_as(const ScreenBox& box, const ScreenBox& frame, const ScreenBox& on_screen) {
  // The difference of two 32-bit sides may not fit an int, so it is taken in 64 bits and clamped
  // only after the addition.
  const std::int64_t dx = std::int64_t{on_screen.left} - frame.left, dy = std::int64_t{on_screen.top} - frame.top;
  auto side = [](std::int64_t v, std::int64_t d) {
    return static_cast<int>(std::clamp<std::int64_t>(v + d, INT32_MIN, INT32_MAX));
  };
  return {side(box.left, dx), side(box.top, dy), side(box.right, dx), side(box.bottom, dy)};
}

std::vector<std::size_t> frames_for_window(const std::vector<ScreenBox>& frames, const std::optional<ScreenBox>& client) {
  std::vector<std::size_t> holding, all;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    all.push_back(i);
    if (!client) continue;
    const std::int64_t x = (std::int64_t{client->left} + client->right) / 2;
    const std::int64_t y = (std::int64_t{client->top} + client->bottom) / 2;
    const ScreenBox& f = frames[i];
    // The right and bottom sides are outside. A client (481, 287, 1121, 767) has its middle at
    // (801, 527), which is in a frame (479, 247, 1121, 752) but not in one that starts at x 958.
    if (x >= f.left && x < f.right && y >= f.top && y < f.bottom) holding.push_back(i);
  }
  return holding.empty() ? all : holding;
}

std::vector<fs::path> selected_paths(std::string_view title, const std::vector<std::vector<std::string>>& entries,
                                     const std::vector<fs::path>& shown, bool (*exists)(const fs::path&)) {
  if (entries.empty()) return {};
  std::vector<fs::path> folders;
  auto add = [&](fs::path f) {
    // A folder told twice must stay one candidate, or the check for a second match below would
    // throw away a good answer.
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(std::move(f));
  };
  for (const fs::path& f : shown) {
    if (title_shows_folder(title, f)) add(plain_folder(f));
  }
  if (title.starts_with('/')) add(plain_folder(core::path_from_utf8(std::string(title))));
  std::vector<fs::path> found;
  for (const fs::path& folder : folders) {
    std::vector<fs::path> paths;
    for (const std::vector<std::string>& names : entries) {
      for (const std::string& name : names) {
        // Such names could lead out of the folder or stand for the folder itself.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
        fs::path p = folder / core::path_from_utf8(name);
        if (!exists(p)) continue;
        paths.push_back(std::move(p));
        break;
      }
    }
    // One entry without a file rules the folder out, so a part of the selection is never returned
    // as if it were the whole.
    if (paths.size() != entries.size()) continue;
    if (!found.empty()) return {};  // two folders would do: which one the window shows is not known
    found = std::move(paths);
  }
  return found;
}

}  // namespace ostl::platform::linux_
