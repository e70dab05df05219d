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
#include <vector>

#include "platform/file_manager.hpp"
#include "platform/linux/desktop/window_places.hpp"

namespace ostl::platform::linux_ {

// A top-level file-manager window.
struct FileManagerWindow {
  std::uint32_t id = 0;  // the X window; 0 for a Wayland window
  std::string wm_class;  // the class name, e.g. "Thunar"
  std::string title;
  std::uint32_t pid = 0;  // 0 when the window does not tell
  std::optional<ScreenBox> box;  // its client area on screen, when the X server or the compositor tells it
};

// A top-level frame of a file manager on the accessibility bus.
struct AccessibleFrame {
  std::string app;  // the application's name there ("org.gnome.Nautilus")
  std::uint32_t pid = 0;
  std::string title;
  bool active = false;  // it has the keyboard
};

// The file-manager windows of a Wayland session that no X11 list shows: the accessible `frames`
// that no window of `x11` (same process and title) is, the active one first, each with the client
// area of the compositor's window of that process and title (`placed`; each placed window serves
// one frame) or no box where the compositor tells none. Their id is 0.
std::vector<FileManagerWindow> wayland_windows(const std::vector<AccessibleFrame>& frames,
                                               const std::vector<FileManagerWindow>& x11,
                                               const std::vector<PlacedWindow>& placed);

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

class Highlighter {
 public:
  explicit Highlighter(std::unique_ptr<HighlightDesktop> desktop) : desktop_(std::move(desktop)) {}
  bool select_in_folder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);
  bool show_item(const std::filesystem::path& item);
  std::optional<ScreenBox> entry_box(const std::filesystem::path& folder, const std::string& name, const std::string& stem);

 private:
  std::vector<FileManagerWindow> showing(const std::filesystem::path& folder);
  std::unique_ptr<HighlightDesktop> desktop_;
};

// The real desktop: EWMH window lists over XCB, FileManager1 and the accessibility bus through
// GDBus (highlight_bus.hpp). Every question it asks has a time limit. On a Wayland session
// (`places` given) the file managers' Wayland windows are listed too (wayland_windows); the
// highlighter finds an entry in one only where the compositor tells the window's place.
std::expected<std::unique_ptr<HighlightDesktop>, std::string> make_x11_highlight_desktop(
    std::unique_ptr<WindowPlaces> places = nullptr);

}  // namespace ostl::platform::linux_
