/*
 * Routes window events by label and kind; a pair without a branch has no effect. Closing the main
 * window only hides it, the gallery and search windows hide when they lose the focus, the wheel
 * closes then unless a drag is under way, and files dropped on the wheel or the gallery go to
 * their modules.
 */
#include "app/window_events.hpp"

#include <utility>

#include "common/services.hpp"
#include "clipboard/snippets.hpp"
#include "shell/app.hpp"
#include "wheel/wheel.hpp"

namespace ostl::app {

using namespace common;

void on_window_event(shell::App& app, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  const std::string& label = event.label;
  if (label == "main" && event.kind == Kind::CloseRequested) {
    if (event.prevent_close) *event.prevent_close = true;
    if (shell::Window* main = app.window("main")) (void)main->hide();
  } else if (label == "gallery" && event.kind == Kind::Unfocused) {
    gallery_hide_animated(app);
  } else if (label == "search" && event.kind == Kind::Unfocused) {
    if (shell::Window* search = app.window("search")) (void)search->hide();
  } else if (label == "wheel" && event.kind == Kind::Unfocused) {
    auto* state = app.states().try_get<wheel::WheelState>();
    if (!state) return;
    // Only the two facts are read under the lock; close_wheel takes it again.
    const bool close = state->with([](wheel::WheelState& w) { return w.open && !w.open->drag; });
    if (close) wheel::close_wheel(app);
  } else if (label == "wheel" && event.kind == Kind::DragDrop) {
    // The paths are moved out of the event, so the caller must not rely on them afterwards.
    wheel::drop_on_wheel(app, std::move(event.paths), event.position.x, event.position.y);
  } else if (label == "gallery" && event.kind == Kind::DragDrop) {
    (void)clipboard::save_to_saved(app, event.paths);
  }
}

}  // namespace ostl::app
