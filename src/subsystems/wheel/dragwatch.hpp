#pragma once
// The drag watcher: a press on the desktop or in a file-manager window, dragged 9 pixels with
// Ctrl pressed during the drag, opens the wheel in drag mode at the pointer.
#include <chrono>
#include <cstdlib>

#include "common/app_thread.hpp"
#include "platform/file_manager.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::wheel {

inline constexpr int kDragThreshold = 9;  // physical pixels, either axis
inline constexpr std::chrono::milliseconds kDragTickTracking{16};
inline constexpr std::chrono::milliseconds kDragTickIdle{40};

struct DragWatch {
  bool tracking = false;
  bool qualifying = false;
  int press_x = 0;
  int press_y = 0;
  bool ctrl_from_press = false;
  bool opened = false;
};

enum class DragStep { Nothing, Released, Open };

// One tick. `qualifies` is asked once per press, at its first tick: is the top-level window
// under the pointer the desktop or a file manager?
template <class Qualifies>
DragStep drag_tick(DragWatch& w, const platform::PointerSample& s, Qualifies&& qualifies) {
  if (!s.left_down) {
    const bool release = w.tracking && w.qualifying;
    w.tracking = false;
    return release ? DragStep::Released : DragStep::Nothing;
  }
  if (!w.tracking) {
    w.qualifying = qualifies(s.x, s.y);
    w.ctrl_from_press = s.ctrl_down;
    w.opened = false;
    w.press_x = s.x;
    w.press_y = s.y;
    w.tracking = true;
    return DragStep::Nothing;
  }
  if (!w.qualifying) return DragStep::Nothing;
  if (!s.ctrl_down) {
    w.ctrl_from_press = false;
    w.opened = false;
    return DragStep::Nothing;
  }
  const bool moved = std::abs(s.x - w.press_x) >= kDragThreshold || std::abs(s.y - w.press_y) >= kDragThreshold;
  if (!moved || w.ctrl_from_press || w.opened) return DragStep::Nothing;
  w.opened = true;
  return DragStep::Open;
}

// The watcher's thread body; returns when the pointer service is missing or `wait` says stop.
void drag_watch_loop(shell::App& app, const common::StopWait& wait);
// The opening attempt of a drag: nothing while a wheel is open; the file-manager selection's
// plan, or "Drop here" with every group when nothing is selected.
void open_drag_wheel(shell::App& app);

}  // namespace ostl::wheel
