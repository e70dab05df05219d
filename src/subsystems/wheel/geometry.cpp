#include "wheel/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "runner/tool_tree.hpp"
#include "wheel/wheel.hpp"

namespace ostl::wheel {

namespace {

const WheelSlice* slice_at(std::span<const WheelSlice> slices, std::span<const std::uint32_t> path) {
  for (const WheelSlice& s : slices) {
    if (std::ranges::equal(s.path, path)) return &s;
  }
  return nullptr;
}

// From 0 to 180; angles below 0 or from 360 up are as good as their remainders.
double angular_distance(double angle, double pointer) {
  double v = std::fmod(angle - pointer, 360.0);
  if (v < 0) v += 360.0;
  return std::min(v, 360.0 - v);
}

}  // namespace

void layout_slices(const runner::ToolNode& node, const SlicePath& path, double angle, double span,
                   std::vector<WheelSlice>& out) {
  out.push_back(WheelSlice{path, std::string(node.label), std::string(node.hint), node.is_leaf(), angle, span});
  const std::size_t depth = path.size();
  const std::size_t k = node.children.size();
  if (depth >= 3 || k == 0) return;
  const double c = std::min(kChildSpan[depth - 1], kFanWidth / static_cast<double>(k));
  for (std::size_t j = 0; j < k; ++j) {
    SlicePath child = path;
    child.push_back(static_cast<std::uint32_t>(j));
    const double a = angle + (static_cast<double>(j) - static_cast<double>(k - 1) / 2.0) * c;
    layout_slices(node.children[j], child, a, c, out);
  }
}

std::vector<WheelSlice> layout_wheel(std::span<const runner::ToolNode* const> groups) {
  std::vector<WheelSlice> out;
  const double n = static_cast<double>(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    layout_slices(*groups[i], {static_cast<std::uint32_t>(i)}, static_cast<double>(i) * 360.0 / n, 360.0 / n, out);
  }
  return out;
}

SlicePath wheel_hit_test(std::span<const std::uint32_t> previous, double dx, double dy,
                         std::span<const runner::ToolNode* const> groups, std::span<const WheelSlice> slices) {
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r < kDeadRadius) return {};
  const std::size_t ring = r < kRing2From ? 1 : r < kRing3From ? 2 : 3;
  if (groups.empty()) return {};
  constexpr double kTau = 2 * std::numbers::pi;
  double a = std::fmod(std::atan2(dx, -dy), kTau);
  if (a < 0) a += kTau;
  a *= 180.0 / std::numbers::pi;

  SlicePath answer;
  // The nodes of the current level: the groups (pointers) at level 1, then a child span.
  std::span<const runner::ToolNode> children;
  for (std::size_t level = 1; level <= 3; ++level) {
    const std::size_t count = level == 1 ? groups.size() : children.size();
    std::uint32_t choice = 0;
    if (level < ring && previous.size() >= level && previous[level - 1] < count) {
      choice = previous[level - 1];
    } else if (count >= 2) {
      SlicePath probe = answer;
      probe.push_back(0);
      auto distance = [&](std::uint32_t j) {
        probe.back() = j;
        const WheelSlice* s = slice_at(slices, probe);
        return angular_distance(s ? s->angle : 0.0, a);
      };
      double best = distance(0);
      for (std::uint32_t j = 1; j < count; ++j) {
        const double d = distance(j);
        if (d < best) {
          best = d;
          choice = j;
        }
      }
    }
    answer.push_back(choice);
    const runner::ToolNode& node = level == 1 ? *groups[choice] : children[choice];
    if (level == ring || node.is_leaf()) break;
    children = node.children;
  }
  return answer;
}

const runner::ToolNode* resolve_path(std::span<const std::uint32_t> path,
                                     std::span<const runner::ToolNode* const> groups) {
  const runner::ToolNode* node = nullptr;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i == 0) {
      if (path[0] >= groups.size()) return nullptr;
      node = groups[path[0]];
    } else {
      if (path[i] >= node->children.size()) return nullptr;
      node = &node->children[path[i]];
    }
  }
  return node;
}

const runner::ToolNode* resolve_action(std::span<const std::uint32_t> path,
                                       std::span<const runner::ToolNode* const> groups) {
  const runner::ToolNode* node = resolve_path(path, groups);
  return node && node->is_leaf() && !node->id.empty() ? node : nullptr;
}

std::string action_label_path(std::span<const std::uint32_t> path, std::span<const runner::ToolNode* const> groups) {
  std::string out;
  const runner::ToolNode* node = nullptr;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i == 0) {
      if (path[0] >= groups.size()) break;
      node = groups[path[0]];
    } else {
      if (path[i] >= node->children.size()) break;
      node = &node->children[path[i]];
    }
    if (i > 0) out += runner::kLabelPathSeparator;
    out += node->label;
  }
  return out;
}

std::vector<shell::Rect> wheel_drawn_region(std::span<const WheelSlice> slices, std::span<const std::uint32_t> hovered,
                                            shell::Size window, double scale, std::optional<bool> panel_left) {
  // The page's outlines: each slice leaves a gap of 3 px to its neighbours, its stroke reaches a
  // little past the outline, and the hovered slice grows by 4.5% about the centre.
  constexpr double kGap = 3, kStroke = 1.5, kHoverGrowth = 1.045, kHubRadius = 45;
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  const double cx = window.width / s / 2, cy = window.height / s / 2;
  std::vector<const WheelSlice*> shown[3];
  for (const WheelSlice& slice : slices) {
    const std::size_t d = slice.path.size();
    if (d < 1 || d > 3) continue;
    const bool fan_open = d - 1 <= hovered.size() && std::equal(slice.path.begin(), slice.path.end() - 1, hovered.begin());
    if (d == 1 || fan_open) shown[d - 1].push_back(&slice);
  }
  double reach = kHubRadius;
  for (int ring = 0; ring < 3; ++ring) {
    if (!shown[ring].empty()) reach = kRings[ring].outer * kHoverGrowth + kStroke;
  }
  auto drawn_at = [&](double dx, double dy) {
    const double r = std::hypot(dx, dy);
    if (r < kHubRadius) return true;
    double a = std::fmod(std::atan2(dx, -dy), 2 * std::numbers::pi);
    if (a < 0) a += 2 * std::numbers::pi;
    a *= 180 / std::numbers::pi;
    for (int ring = 0; ring < 3; ++ring) {
      for (const WheelSlice* slice : shown[ring]) {
        const double grow = std::ranges::equal(slice->path, hovered) ? kHoverGrowth : 1.0;
        const double inner = kRings[ring].inner * grow - kStroke, outer = kRings[ring].outer * grow + kStroke;
        if (r < inner || r > outer) continue;
        const double gap = (kGap * grow - kStroke) / r * 180 / std::numbers::pi;
        if (angular_distance(slice->angle, a) <= slice->span / 2 - gap) return true;
      }
    }
    return false;
  };
  std::vector<shell::Rect> out;
  const int top = static_cast<int>(std::floor(cy - reach)), bottom = static_cast<int>(std::ceil(cy + reach));
  const int left = static_cast<int>(std::floor(cx - reach)), right = static_cast<int>(std::ceil(cx + reach));
  for (int y = top; y < bottom; ++y) {
    int run = -1;
    for (int x = left; x <= right; ++x) {
      const bool in = x < right && drawn_at(x + 0.5 - cx, y + 0.5 - cy);
      if (in && run < 0) run = x;
      if (!in && run >= 0) {
        out.push_back({run * s, y * s, (x - run) * s, s});
        run = -1;
      }
    }
  }
  if (panel_left) {
    // The panel's border and its 4 px hard shadow below.
    const double x = *panel_left ? cx - kPanelGap - kPanelWidth - 2 : cx + kPanelGap - 2;
    out.push_back({x * s, (cy - kPanelMaxHeight / 2 - 2) * s, (kPanelWidth + 4) * s, (kPanelMaxHeight + 8) * s});
  }
  return out;
}

Placement place_wheel(shell::Point pointer, const std::optional<shell::Monitor>& monitor, double scale, bool drag) {
  Placement p{pointer.x, pointer.y, false, false};
  if (!monitor) return p;
  if (!drag) {
    const double keep = kEdgeKeep * scale;
    const shell::Point w = monitor->work_position;
    const shell::Size ws = monitor->work_size;
    if (ws.width > 2 * keep && ws.height > 2 * keep) {
      p.centre_x = std::clamp(pointer.x, w.x + keep, w.x + ws.width - keep);
      p.centre_y = std::clamp(pointer.y, w.y + keep, w.y + ws.height - keep);
      p.moved = p.centre_x != pointer.x || p.centre_y != pointer.y;
    }
  }
  p.panel_left = pointer.x + kPanelReach * scale > monitor->position.x + monitor->size.width;
  return p;
}

std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

}  // namespace ostl::wheel
