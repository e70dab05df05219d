#pragma once
// The wheel menu's shared state and its life on screen: showing, hover, click, cancel, drop and
// the wheel key. Every ending takes the open wheel out of WheelState under its lock, so exactly
// one of racing endings acts; the window is hidden after the lock is released.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/window.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::runner {
struct ToolNode;
}

namespace ostl::wheel {

struct WheelLook;
class DrawnRegions;

struct WheelSlice {
  std::vector<std::uint32_t> path;  // indexes from the top group down
  std::string label;
  std::string hint;
  bool leaf = false;
  double angle = 0;  // centre, degrees clockwise from the top; not wrapped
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
  // The window's size (physical), for what it draws where nothing blends its clear pixels.
  shell::Size window_size;
  // What each look of this opening draws, worked out once (shared with wheel_drawn's callers
  // outside the lock).
  std::shared_ptr<DrawnRegions> drawn;
};

// Locked before PreviewState when both are needed; never the other way round. Nothing done
// while it is held waits for the main thread, which takes it in the window-event handler.
struct WheelState {
  std::optional<OpenWheel> open;
  bool key_held = false;
  bool close_key_held = false;  // kCloseKey registered with the desktop's keys for the open wheel
};

// The key that closes the open wheel. Where the desktop gives the wheel's window no keyboard, it
// is registered with the desktop's keys while a wheel opened by its key shows.
inline constexpr const char* kCloseKey = "Escape";

// Lays out and shows the wheel at the pointer (never on the main thread); false when it couldn't
// (no wheel window, the pointer unreadable).
bool show_wheel(shell::App& app, bool drag, std::vector<std::filesystem::path> paths,
                std::vector<const runner::ToolNode*> groups, std::string title);
// The "wheel-open" payload.
nlohmann::ordered_json wheel_open_json(const std::string& title, const std::vector<WheelSlice>& slices,
                                       bool panel_left);

// Where nothing blends clear pixels: the page of the open wheel has drawn, or is about to draw,
// `looks`; the window is cut to what all of them draw. Does nothing while no wheel is open.
void wheel_drawn(shell::App& app, std::vector<WheelLook> looks);

// Hit-tests the live pointer against `open`, stores the answer as its hovered path and returns it.
std::vector<std::uint32_t> hovered_path(shell::App& app, OpenWheel& open);

// Thread body: follows the pointer every 16 ms until the wheel is gone.
void wheel_hover_loop(shell::App& app);

// What a click did.
enum class ClickOutcome { NoWheel, Closed, Ran, StayedOpen };
ClickOutcome wheel_click(shell::App& app);
// True when it closed a wheel.
bool close_wheel(shell::App& app);
void hide_wheel_window(shell::App& app);
// Files dropped on the wheel window at (x, y), physical pixels of its client area.
void drop_on_wheel(shell::App& app, std::vector<std::filesystem::path> paths, double x, double y);
// Thread body: 400 ms after a drag's release, closes a drag-mode wheel still open.
void hide_wheel_after_drop(shell::App& app);

// The wheel key. A press while the key is held does nothing; otherwise it closes an open wheel
// or starts the opening on the file-manager selection. Returns true when it closed a wheel.
bool wheel_key_pressed(shell::App& app);
void wheel_key_released(shell::App& app);
// Thread body of the wheel key's opening.
void open_wheel_on_selection(shell::App& app);
// The file-manager selection; empty when there is no file-manager service.
std::vector<std::filesystem::path> selected_file_manager_files(shell::App& app);

// The notice when the wheel key (`key`, as "Alt+Q") finds no selected files, in the platform's words.
std::string select_first_text(std::string_view key);

// The drag watcher's thread, started once by the set-up.
void start_drag_watcher(shell::App& app);


}  // namespace ostl::wheel
