#pragma once
// The wheel menu's shared state: whether a wheel is on screen, what it shows, the wheel key.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostl::shell {
class App;
}

namespace ostl::runner {
struct ToolNode;
}

namespace ostl::wheel {

struct WheelSlice {
  std::vector<std::uint32_t> path;  // indexes from the top group down
  std::string label;
  std::string hint;
  bool leaf = false;
  double angle = 0;  // centre, degrees clockwise from the top
  double span = 0;   // width in degrees
  bool operator==(const WheelSlice&) const = default;
};

nlohmann::ordered_json slice_to_json(const WheelSlice& s);

struct OpenWheel {
  std::vector<std::filesystem::path> paths;
  std::vector<const runner::ToolNode*> groups;  // top groups of the constant tool tree
  std::vector<WheelSlice> slices;
  std::vector<std::uint32_t> hovered;
  double centre_x = 0;  // physical pixels
  double centre_y = 0;
  double scale = 1;
  bool drag = false;
};

// Locked before PreviewState when both are needed; never the other way round.
struct WheelState {
  std::optional<OpenWheel> open;
  bool key_held = false;
};

// Takes the open wheel out and hides the wheel window after unlocking; nothing when none is open.
void close_wheel(shell::App& app);
// Files dropped on the wheel window at `x`, `y` (physical pixels of the window): a drag-mode
// wheel is taken out and its window hidden. Running the action under the drop point is not
// built yet.
void drop_on_wheel(shell::App& app, const std::vector<std::filesystem::path>& paths, double x, double y);

// Starts the drag watcher. Not built yet: it starts nothing.
void start_drag_watcher(shell::App& app);

}  // namespace ostl::wheel
