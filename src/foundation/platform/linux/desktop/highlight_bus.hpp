#pragma once
// The desktop's buses as the highlight asks them, through GDBus: FileManager1 on the session bus,
// and the file managers' entries on the accessibility bus (a private connection of its own, made
// only when the bus's launcher runs). Every call has a time limit.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop/highlight.hpp"

namespace ostl::platform::linux_ {

class HighlightBus {
 public:
  HighlightBus();
  ~HighlightBus();
  HighlightBus(const HighlightBus&) = delete;
  HighlightBus& operator=(const HighlightBus&) = delete;

  // The process that owns org.freedesktop.FileManager1 now; none when nobody does.
  std::optional<std::uint32_t> show_items_owner();
  // ShowItems with the given URIs, to that owner only; never starts a service.
  void show_items(std::uint32_t owner_pid, const std::vector<std::string>& uris);
  // ShowItems to whoever serves FileManager1, starting it when needed; false when nobody took it.
  bool show_items_anywhere(const std::vector<std::string>& uris);
  // The first entry in `window` named like one of `names`, in their order.
  std::optional<ToldEntry> find_entry(const FileManagerWindow& window, const std::vector<std::string>& names);
  // Selects the entries of `window` named `names` through their view's accessible Selection.
  HighlightDesktop::Selected select_entries(const FileManagerWindow& window, const std::vector<std::string>& names);

  // The file-manager window in front as the accessibility bus tells it (the active frame of a
  // known file manager) and the entries its view has selected, in the view's order, each with
  // the names it may show (nearest first).
  struct FrontSelection {
    std::string app;  // the application's name there ("org.gnome.Nautilus")
    std::uint32_t pid = 0;
    std::string title;
    bool listed = false;  // its view offers a selection to read
    std::vector<std::vector<std::string>> names;
  };
  std::optional<FrontSelection> front_selection();
  // The frames of the known file managers on the accessibility bus, in the bus's order: the
  // windows a Wayland file manager has, which no X11 list shows.
  std::vector<AccessibleFrame> file_manager_frames();
  // The folders the windows of the FileManager1 owner show, where it tells them
  // (OpenWindowsWithLocations): local paths, each once.
  std::vector<std::filesystem::path> shown_folders();

 private:
  struct A11yConnection;
  std::mutex a11y_mu_;
  std::unique_ptr<A11yConnection> a11y_;
};

}  // namespace ostl::platform::linux_
