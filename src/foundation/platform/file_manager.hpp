#pragma once
// The desktop's file manager as the wheel sees it: the files selected in the window in front,
// pointing out new files in the windows that show their folder, and where one of its entries is
// on screen. Reading its state never fails: an empty list, false or none.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostl::platform {

struct ScreenPoint {
  int x = 0, y = 0;  // physical screen pixels
  bool operator==(const ScreenPoint&) const = default;
};

struct ScreenBox {
  int left = 0, top = 0, right = 0, bottom = 0;  // physical screen pixels
  bool operator==(const ScreenBox&) const = default;
};

// Runs a clipboard change the platform makes for itself (the selection read's copy and its
// putting back) so that a clipboard history never records it: `change` returns the sequence
// number it left the clipboard at, or none when it changed nothing.
using ClipboardChange = std::function<std::optional<std::uint32_t>()>;
using OwnClipboardChange = std::function<void(const ClipboardChange& change)>;

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Set once before the first selection() by the clipboard history, when there is one.
  virtual void set_own_clipboard_change(OwnClipboardChange) {}
  // The selection of the file-manager window in front, in its order; empty when the window in
  // front is no file manager or nothing is selected.
  virtual std::vector<std::filesystem::path> selection() = 0;
  // Points `files` out in every file-manager window that already shows `folder`: selected (the
  // first one focused) where the file manager takes a selection without opening a window.
  // Opens no window. False when no window shows the folder.
  virtual bool select_in_folder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files) = 0;
  // Shows `item` selected in the desktop's file manager, which may open a window for it and is
  // started when it isn't running. False when no file manager took the request.
  virtual bool show_item(const std::filesystem::path& item) {
    (void)item;
    return false;
  }
  // The on-screen box of the entry named `name` (or `stem`) in a window showing `folder`, when
  // the file manager tells it.
  virtual std::optional<ScreenBox> entry_box(const std::filesystem::path& folder, const std::string& name,
                                             const std::string& stem) = 0;
};

// The mouse and the keyboard as the drag watcher polls them.
struct PointerSample {
  bool left_down = false;
  bool ctrl_down = false;
  int x = 0, y = 0;  // physical screen pixels; (0, 0) when unreadable
};

class Pointer {
 public:
  virtual ~Pointer() = default;
  virtual PointerSample sample() = 0;
  // Whether the top-level window under (x, y) is the desktop or a file-manager window.
  virtual bool file_manager_at(int x, int y) = 0;
  // Moves the pointer; failures are dropped.
  virtual void move_to(int x, int y) = 0;
  // Blocks until a mouse button goes down anywhere on the screen, then true; false at once when
  // the pointer can't tell presses, and from stop_waiting() on: the caller then polls.
  virtual bool wait_for_press() { return false; }
  // Ends a wait_for_press() under way and every later one; safe from any thread.
  virtual void stop_waiting() {}
  // Where the pointer is, asked of the compositor where the display the windows are drawn on
  // sees it only over its own windows (XWayland on a Wayland session); may take a few tens of
  // milliseconds. None: the display's own reading holds.
  virtual std::optional<ScreenPoint> locate() { return std::nullopt; }
  // Cheap, for every tick: the place last located as long as the display's reading has not
  // moved since (the pointer has not come over one of its windows); none: the display's reading.
  virtual std::optional<ScreenPoint> position() { return std::nullopt; }
};

}  // namespace ostl::platform
