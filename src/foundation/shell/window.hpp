#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostl::shell {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// A window as the application context defines it (logical pixels).
struct WindowDef {
  std::string label;
  std::string page;  // "index.html"
  std::string title;
  Size size;
  std::optional<Size> min_size;
  bool centred = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focused = true;
  // Shown exactly where it is placed, even partly off screen: no window manager moves it.
  bool exact_position = false;
  // Placed by the back end each time it opens: where the window manager would put it in a place
  // of its own choosing instead (sway, for XWayland's windows), it is an exact_position window.
  bool placed = false;
  // Kept mapped out of sight while hidden, so that its page goes on drawing and a show is only a
  // move. Put away, its page finds `data-parked` on its root element and shows nothing until it
  // removes it with its next content (so no earlier content is seen on a show).
  bool kept_ready = false;
  // The page fills the window with a box whose corners are rounded by this much (logical
  // pixels): where nothing blends clear pixels, the window is cut to that box.
  double corner_radius = 0;
};

// A live window of the host. Requests are carried out on the main thread; the getters answer
// from the last snapshot and never wait for the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> minimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> set_position(Point physical) = 0;
  virtual std::expected<void, std::string> set_size(Size physical) = 0;
  virtual std::expected<void, std::string> set_always_on_top(bool on) = 0;
  virtual std::expected<void, std::string> set_ignore_cursor_events(bool ignore) = 0;
  // What a transparent window draws, as rectangles (physical pixels from its top-left corner);
  // empty for all of it. Where the screen has no compositing manager, clear pixels can't show
  // the desktop, so only these parts are the window there.
  virtual std::expected<void, std::string> set_drawn_region(std::vector<Rect> parts) = 0;
  virtual std::vector<Rect> drawn_region() const = 0;
  virtual std::expected<void, std::string> close() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual Point position() const = 0;  // physical pixels
  virtual Size size() const = 0;       // physical pixels
  virtual double scale_factor() const = 0;
};

// Window events delivered to the program's window-event handler on the main thread.
struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused, Destroyed, DragDrop, Moved, Resized };
  Kind kind;
  std::string label;
  std::vector<std::filesystem::path> paths;  // DragDrop
  Point position;                            // DragDrop (physical, relative to the window), Moved
  // CloseRequested: set by the handler to keep the window open.
  bool* prevent_close = nullptr;
};

}  // namespace ostl::shell
