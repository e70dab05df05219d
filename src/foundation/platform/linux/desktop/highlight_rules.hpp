#pragma once
// The rules the highlight goes by: which windows are file managers, which folder a window shows,
// which file managers open a window for ShowItems, which accessibles are file entries and where.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_manager.hpp"

namespace ostl::platform::linux_ {

// Whether a WM_CLASS (instance or class name) is one of the file managers we can read:
// nautilus, nemo, caja, thunar, pcmanfm, pcmanfm-qt, dolphin (any case; "org.gnome.Nautilus"
// counts as nautilus).
bool is_file_manager_class(std::string_view wm_class);
// Whether a file manager's window titled `title` shows `folder`: the title (without a trailing
// " - <file manager>") is the folder's base name or its whole path.
bool title_shows_folder(std::string_view title, const std::filesystem::path& folder);
// File managers whose ShowItems opens a new window even where one shows the folder already.
bool show_items_opens_a_window(std::string_view wm_class);
// Whether an accessible's role is one a file entry has: an icon, a list item, a table cell or a
// grid cell.
bool is_entry_role(std::string_view role);
// Whether an accessible is a file entry named `wanted`: an entry's role and the name `wanted`, or
// the text `wanted` when it has no name.
bool entry_named(std::string_view role, std::string_view name, std::string_view text, std::string_view wanted);
// The part of `entry` inside `window`; none when nothing of it is (an entry scrolled out of
// sight, or the far-off place toolkits give hidden widgets).
std::optional<ScreenBox> visible_part(const ScreenBox& entry, const ScreenBox& window);
// Where a frame's boxes are told from: GTK 4 tells places relative to its window even when
// asked for the screen's, so a frame told at (0, 0) while its window's client area is elsewhere
// is moved there; any other is told on screen already.
ScreenBox frame_on_screen(const ScreenBox& frame, const std::optional<ScreenBox>& client);
// `box` moved as `frame` was to `on_screen`; each side saturated to 32 bits.
ScreenBox moved_as(const ScreenBox& box, const ScreenBox& frame, const ScreenBox& on_screen);
// Which of a program's accessible frames titled like a window to search, in order: those whose
// box holds the middle of the window's client area, or all of them when none does or the
// window's place is unknown (one process may have several windows on folders of one name).
std::vector<std::size_t> frames_for_window(const std::vector<ScreenBox>& frames, const std::optional<ScreenBox>& client);
// The paths of the entries selected in a window titled `title`, each given by the names it may
// show (nearest first): in the folder the title names (its whole path, or one of `shown` with
// that base name) that holds an entry of one of each one's names (`exists`), in their order; empty
// when no such folder is known, or two would do.
std::vector<std::filesystem::path> selected_paths(std::string_view title,
                                                  const std::vector<std::vector<std::string>>& entries,
                                                  const std::vector<std::filesystem::path>& shown,
                                                  bool (*exists)(const std::filesystem::path&));

}  // namespace ostl::platform::linux_
