/*
 * Runs the drag watcher: the loop samples the pointer, feeds each sample to drag_tick with one
 * DragWatch kept for the loop's whole life, and opens the wheel or hides it after a drop as the
 * returned step says. What the wheel offers is decided from the file-manager selection at the
 * moment of opening.
 */
#include "wheel/dragwatch.hpp"

#include <utility>

#include "core/clock.hpp"
#include "platform/services.hpp"
#include "runner/tool_tree.hpp"
#include "shell/app.hpp"
#include "wheel/plan.hpp"
#include "wheel/threads.hpp"
#include "wheel/wheel.hpp"

namespace ostl::wheel {

namespace fs = std::filesystem;

void open_drag_wheel(shell::App& app) {
  if (app.states().get<WheelState>().with([](WheelState& w) { return w.open.has_value(); })) return;
  std::vector<fs::path> selection = selected_file_manager_files(app);
  if (auto plan = wheel_menu_for_files(selection)) {
    show_wheel(app, true, std::move(selection), std::move(plan->groups), std::move(plan->title));
    return;
  }
  std::vector<const runner::ToolNode*> all;
  for (const runner::ToolNode& g : runner::top_groups()) all.push_back(&g);
  show_wheel(app, true, std::move(selection), std::move(all), "Drop here");
}

void drag_watch_loop(shell::App& app, const common::StopWait& wait) {
  platform::Pointer* pointer = app.platform().pointer.get();
  if (!pointer) return;
  DragWatch w;
  for (;;) {
    // Between presses the watcher sleeps on the pointer's press events where it has them.
    if (!w.tracking && pointer->wait_for_press()) {
      // The zero wait adds no delay after a press but still gives a stop request its chance to end
      // the loop.
      if (!wait(std::chrono::milliseconds(0))) return;
    } else if (!wait(w.tracking ? kDragTickTracking : kDragTickIdle)) {
      return;
    }
    const platform::PointerSample s = pointer->sample();
    switch (drag_tick(w, s, [&](int x, int y) { return pointer->file_manager_at(x, y); })) {
      case DragStep::Released:
        try {
          // A separate thread lets the watcher go on sampling while the close is pending.
          start_wheel_thread(app, "", [&app] { hide_wheel_after_drop(app); });
        } catch (...) {
          // No thread for the delayed close: close now rather than leave the wheel up.
          hide_wheel_after_drop(app);
        }
        break;
      case DragStep::Open: open_drag_wheel(app); break;
      case DragStep::Nothing: break;
    }
  }
}

}  // namespace ostl::wheel
