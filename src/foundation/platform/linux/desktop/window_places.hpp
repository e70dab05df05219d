#pragma once
// Where a Wayland compositor has its windows. A Wayland client doesn't know its window's place on
// screen (toolkits tell their accessible boxes relative to the window), so the compositor is
// asked where it tells: sway through its IPC socket's tree, KWin through a script of ours. Others
// tell nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_manager.hpp"
#include "platform/linux/desktop/session_keys.hpp"

namespace ostl::platform::linux_ {

// A window as the compositor has it: its process, its title and its client area on screen (the
// surface's window geometry, without the compositor's decorations or the client's shadows).
struct PlacedWindow {
  std::uint32_t pid = 0;
  std::string title;
  ScreenBox client;
  bool operator==(const PlacedWindow&) const = default;
};

class WindowPlaces {
 public:
  virtual ~WindowPlaces() = default;
  // The compositor's windows now; empty when it tells none.
  virtual std::vector<PlacedWindow> windows() = 0;
  // How they are found, for the log ("sway's IPC").
  virtual std::string_view route() const = 0;
};

// The route the session's compositor offers; one that tells nothing where none does.
std::unique_ptr<WindowPlaces> make_window_places(Compositor compositor);

// The windows in sway's GET_TREE answer (JSON): every view, tiled or floating, at its node's rect
// moved by its window_rect (the content inside the node's border; the title bar is outside the
// rect). Nothing for text that isn't such a tree.
std::vector<PlacedWindow> sway_windows(std::string_view tree);
// The windows in our KWin script's answer: a JSON list of {pid, caption, frame, buffer, client},
// each box {x, y, width, height}.
std::vector<PlacedWindow> kwin_windows(std::string_view answer);
// A KWin window's client area: the client geometry where KWin tells it (KWin 6); else its buffer
// when that lies inside the frame (the frame then adds KWin's decoration round the client's
// surface), else the frame (a client's own decorations: its buffer adds shadows round the frame).
ScreenBox kwin_client_area(const ScreenBox& frame, const ScreenBox& buffer, const std::optional<ScreenBox>& client);

}  // namespace ostl::platform::linux_
