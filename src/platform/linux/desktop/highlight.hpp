#pragma once
// Pointing new files out in the file manager on an X11 desktop. A window "shows a folder" when it
// is a known file manager (WM_CLASS) whose title names that folder. The files are selected with
// the desktop's FileManager1.ShowItems call, made only to the process that owns such a window and
// only where that file manager selects in the window it has; elsewhere through the accessibility
// bus (AT-SPI: the view's Selection), where the file manager offers it. The entry's place on
// screen comes from the accessibility bus too.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_manager.hpp"

namespace ostl::platform::linux_ {

// A top-level file-manager window.
struct FileManagerWindow {
  std::uint32_t id = 0;
  std::string wm_class;  // the class name, e.g. "Thunar"
  std::string title;
  std::uint32_t pid = 0;  // 0 when the window does not tell
  std::optional<ScreenBox> box;  // its client area on screen, when the X server tells it
};

// What the accessibility bus tells of an entry: its box and the box of the window it is in,
// physical screen pixels.
struct ToldEntry {
  ScreenBox entry;
  ScreenBox window;
};

// What the highlight asks of the desktop; tests give their own.
class HighlightDesktop {
 public:
  virtual ~HighlightDesktop() = default;
  // The file-manager windows, topmost first.
  virtual std::vector<FileManagerWindow> file_manager_windows() = 0;
  // The process that owns org.freedesktop.FileManager1 now; none when nobody does.
  virtual std::optional<std::uint32_t> show_items_owner() = 0;
  // ShowItems with the given URIs, to that owner only; never starts a service.
  virtual void show_items(std::uint32_t owner_pid, const std::vector<std::string>& uris) = 0;
  // ShowItems to whoever serves org.freedesktop.FileManager1, starting it when needed; false
  // when nobody took the call.
  virtual bool show_items_anywhere(const std::vector<std::string>& uris) {
    (void)uris;
    return false;
  }
  // The first entry in `window` named like one of `names`, in their order.
  virtual std::optional<ToldEntry> find_entry(const FileManagerWindow& window, const std::vector<std::string>& names) = 0;
  // Selects the entries of `window` named `names` (exact names) through their view's
  // accessible Selection, the rest of the selection cleared. How it went.
  enum class Selected { Done, NotListed, CantSelect };
  virtual Selected select_entries(const FileManagerWindow& window, const std::vector<std::string>& names) = 0;
};

// Whether a file manager's window titled `title` shows `folder`: the title (without a trailing
// " - <file manager>") is the folder's base name or its whole path.
bool title_shows_folder(std::string_view title, const std::filesystem::path& folder);
// File managers whose ShowItems opens a new window even where one shows the folder already.
bool show_items_opens_a_window(std::string_view wm_class);
// Whether an accessible is a file entry named `wanted`: an icon, list item or table cell whose
// name is `wanted`, or whose text is when it has no name.
bool entry_named(std::string_view role, std::string_view name, std::string_view text, std::string_view wanted);
// The part of `entry` inside `window`; none when nothing of it is (an entry scrolled out of
// sight, or the far-off place toolkits give hidden widgets).
std::optional<ScreenBox> visible_part(const ScreenBox& entry, const ScreenBox& window);
// Which of a program's accessible frames titled like a window to search, in order: those whose
// box holds the middle of the window's client area, or all of them when none does or the
// window's place is unknown (one process may have several windows on folders of one name).
std::vector<std::size_t> frames_for_window(const std::vector<ScreenBox>& frames, const std::optional<ScreenBox>& client);
// "file://" and the path with every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

class Highlighter {
 public:
  explicit Highlighter(std::unique_ptr<HighlightDesktop> desktop) : desktop_(std::move(desktop)) {}
  bool select_in_folder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);
  bool show_item(const std::filesystem::path& item) { return desktop_->show_items_anywhere({file_uri(item)}); }
  std::optional<ScreenBox> entry_box(const std::filesystem::path& folder, const std::string& name, const std::string& stem);

 private:
  std::vector<FileManagerWindow> showing(const std::filesystem::path& folder);
  std::unique_ptr<HighlightDesktop> desktop_;
};

// The real desktop: EWMH window lists over XCB, GDBus on the session bus, libatspi on a thread of
// its own. Every question it asks has a time limit.
std::expected<std::unique_ptr<HighlightDesktop>, std::string> make_x11_highlight_desktop();

}  // namespace ostl::platform::linux_
