#pragma once
// The wheel's fixed geometry and the pure functions over it: layout, hit test and placement.
// Angles are degrees clockwise from straight up; the pointer, the centre and window positions
// are physical screen pixels; radii and distances are logical pixels (physical / scale).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/host.hpp"

namespace ostl::runner {
struct ToolNode;
}

namespace ostl::wheel {

struct WheelSlice;

struct RingBounds {
  double inner;
  double outer;
};

// What the page draws.
inline constexpr double kDeadRadius = 46;
inline constexpr RingBounds kRings[3] = {{50, 124}, {130, 206}, {212, 288}};
// Where the hit test puts a point: the gaps between drawn rings belong to the outer ring.
inline constexpr double kRing2From = 124;
inline constexpr double kRing3From = 206;
// A click on an action further out than this closes the wheel instead of running it.
inline constexpr double kClickReach = 294;
// A drag-mode wheel closes when the pointer goes further out than this.
inline constexpr double kDragReach = 318;
// Children fan out at most this wide, each at most kChildSpan[depth-1] degrees.
inline constexpr double kFanWidth = 300;
inline constexpr double kChildSpan[2] = {46, 34};
// A keyboard-mode wheel keeps this far (x scale) from the work area's edges, when the work
// area is larger than twice it both ways.
inline constexpr double kEdgeKeep = 304;
// The preview panel goes to the left when the pointer is closer than this (x scale) to the
// monitor's right edge.
inline constexpr double kPanelReach = 620;

using SlicePath = std::vector<std::uint32_t>;

// Appends the slice of `node` at `path` and those of its descendants, depth first.
void layout_slices(const runner::ToolNode& node, const SlicePath& path, double angle, double span,
                   std::vector<WheelSlice>& out);
// Every slice of the groups, group i at i × 360 / n.
std::vector<WheelSlice> layout_wheel(std::span<const runner::ToolNode* const> groups);

// The slice path under the offset (dx, dy) from the centre, logical pixels, y downwards; empty
// for none. Inner rings keep the choices of `previous`.
SlicePath wheel_hit_test(std::span<const std::uint32_t> previous, double dx, double dy,
                         std::span<const runner::ToolNode* const> groups, std::span<const WheelSlice> slices);

// The node a slice path leads to, or null when an index is out of range or the path is empty.
const runner::ToolNode* resolve_path(std::span<const std::uint32_t> path,
                                     std::span<const runner::ToolNode* const> groups);
// The node when it is an action (no children, an id), else null.
const runner::ToolNode* resolve_action(std::span<const std::uint32_t> path,
                                       std::span<const runner::ToolNode* const> groups);
// The labels along the path joined with " → ", stopping at the first index out of range.
std::string action_label_path(std::span<const std::uint32_t> path, std::span<const runner::ToolNode* const> groups);

struct Placement {
  double centre_x = 0;
  double centre_y = 0;
  bool moved = false;       // the centre is not the pointer (keyboard mode's clamp)
  bool panel_left = false;  // "left" rather than "right"
};
// Where the wheel goes for the pointer on `monitor` (none when no monitor holds it).
Placement place_wheel(shell::Point pointer, const std::optional<shell::Monitor>& monitor, double scale, bool drag);

// One look of the wheel page: the slice path it shows lit (empty for none) and its preview
// card's border box (logical pixels from the window's top-left corner), none while it shows no
// card. The card has rounded corners of kCardCorner and a hard shadow kCardShadow straight down.
struct WheelLook {
  SlicePath path;
  std::optional<shell::Rect> card;
  bool operator==(const WheelLook&) const = default;
};
inline constexpr double kCardCorner = 18;
inline constexpr double kCardShadow = 4;

// What the wheel page draws in every one of `looks`, by the page's own rules (every top slice,
// the fan of each slice along the lit path, the lit slice grown, the hub, the card, and the
// hard shadow of each): row runs in physical pixels from the top-left corner of a window of
// size `window`. A pixel is in when its centre lies inside the outline with its stroke, so that
// it is at least half covered. The soft shadows, which nothing blends without a compositor, are
// left out.
std::vector<shell::Rect> wheel_drawn_region(std::span<const WheelSlice> slices, std::span<const WheelLook> looks,
                                            shell::Size window, double scale);

// wheel_drawn_region for the looks of one opening, each look worked out once: the page asks for
// the same few looks again and again (a hover change asks for the look before it with the one
// after, then for the one after alone). Safe to share between threads.
class DrawnRegions {
 public:
  DrawnRegions(std::vector<WheelSlice> slices, shell::Size window, double scale);
  ~DrawnRegions();
  std::vector<shell::Rect> region(std::span<const WheelLook> looks);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the point lies in `box` with its corners rounded by `radius` (at most half its sides).
bool in_rounded_box(double x, double y, const shell::Rect& box, double radius);

// round() halves away from zero, saturated to a 32-bit signed integer.
std::int32_t round_to_i32(double v);

}  // namespace ostl::wheel
