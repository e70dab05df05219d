/*
 * Serialises slices and closes the wheel, on request or after a drop. Both closing paths move the
 * open wheel out under the WheelState lock and hide the window afterwards, so of two racing calls
 * only one hides it.
 */
#include "wheel/wheel.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace ostl::wheel {

nlohmann::ordered_json slice_to_json(const WheelSlice& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = s.path;
  j["label"] = s.label;
  j["hint"] = s.hint;
  j["leaf"] = s.leaf;
  j["angle"] = s.angle;
  j["span"] = s.span;
  return j;
}

void close_wheel(shell::App& app) {
  std::optional<OpenWheel> taken;
  app.states().get<WheelState>().with([&](WheelState& w) { taken = std::exchange(w.open, std::nullopt); });
  if (!taken) return;
  if (shell::Window* window = app.window("wheel")) (void)window->hide();
}

void drop_on_wheel(shell::App& app, const std::vector<std::filesystem::path>&, double, double) {
  std::optional<OpenWheel> taken;
  app.states().get<WheelState>().with([&](WheelState& w) {
    // A wheel that is not in drag mode stays open and visible.
    if (w.open && w.open->drag) taken = std::exchange(w.open, std::nullopt);
  });
  if (!taken) return;
  if (shell::Window* window = app.window("wheel")) (void)window->hide();
}

void start_drag_watcher(shell::App&) {}

}  // namespace ostl::wheel
