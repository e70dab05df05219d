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

namespace {

// The wheel page's drawing (wheel-draw.js, wheel.css): each slice's edges keep 3 px inside its
// angular bounds and its corners are rounded (at most 13 px, a 2.5th of the ring's width); its
// stroke is 1.6 px at rest, 2.6 px along the lit path and 5 px on the lit slice, which also
// grows by 4.5% about the centre; the hub is a circle of 44 px with a 2 px stroke; everything
// casts a hard shadow 3 px straight down.
constexpr double kSliceGap = 3, kCornerMost = 13, kCornerPart = 2.5;
constexpr double kHalfStroke = 0.8, kHalfStrokeOn = 1.3, kHalfStrokeLit = 2.5;
constexpr double kLitGrowth = 1.045;
constexpr double kHubReach = 45;
constexpr double kShadowDrop = 3;

// Whether the point at radius r (logical pixels) and `angle` (degrees) lies in the slice's
// outline between the ring's radii, its stroke half `hs` wide about it.
bool in_slice(double r, double angle, const WheelSlice& slice, const RingBounds& ring, double hs) {
  if (r < ring.inner - hs || r > ring.outer + hs) return false;
  const double half = std::min(slice.span, 359.9) / 2 * std::numbers::pi / 180;
  const double off = angular_distance(slice.angle, angle) * std::numbers::pi / 180;
  // Distance in from the straight edge, which runs kSliceGap inside the slice's bound.
  const double in_angle = half - off;
  const double side = (in_angle >= std::numbers::pi / 2 ? r : r * std::sin(in_angle)) - kSliceGap;
  if (side < -hs) return false;
  const double c = std::min(kCornerMost, (ring.outer - ring.inner) / kCornerPart);
  const double arc = std::min(ring.outer - r, r - ring.inner);
  if (side < c && arc < c) return std::hypot(c - side, c - arc) <= c + hs;
  return true;
}

struct ShownSlice {
  const WheelSlice* slice;
  double growth;
  double half_stroke;
};

}  // namespace

std::vector<shell::Rect> wheel_drawn_region(std::span<const WheelSlice> slices, std::span<const WheelLook> looks,
                                            shell::Size window, double scale) {
  if (looks.empty()) return {};
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  const double cx = window.width / s / 2, cy = window.height / s / 2;
  // Per look and ring, the slices it shows.
  struct Shown {
    std::vector<ShownSlice> ring[3];
    const std::optional<shell::Rect>* card;
  };
  std::vector<Shown> shown(looks.size());
  double reach = kHubReach;
  double left = cx - reach, right = cx + reach, top = cy - reach, bottom = cy + reach;
  for (std::size_t k = 0; k < looks.size(); ++k) {
    const SlicePath& lit = looks[k].path;
    shown[k].card = &looks[k].card;
    for (const WheelSlice& slice : slices) {
      const std::size_t d = slice.path.size();
      if (d < 1 || d > 3) continue;
      const bool fan_open = d - 1 <= lit.size() && std::equal(slice.path.begin(), slice.path.end() - 1, lit.begin());
      if (d > 1 && !fan_open) continue;
      const bool is_lit = slice.path == lit;
      const bool on = !is_lit && d < lit.size() && std::equal(slice.path.begin(), slice.path.end(), lit.begin());
      const double growth = is_lit ? kLitGrowth : 1.0;
      shown[k].ring[d - 1].push_back({&slice, growth, is_lit ? kHalfStrokeLit : on ? kHalfStrokeOn : kHalfStroke});
      reach = std::max(reach, (kRings[d - 1].outer + kHalfStrokeLit) * growth);
    }
    if (looks[k].card) {
      const shell::Rect& c = *looks[k].card;
      left = std::min(left, c.x);
      right = std::max(right, c.x + c.width);
      top = std::min(top, c.y);
      bottom = std::max(bottom, c.y + c.height + kCardShadow);
    }
  }
  left = std::min(left, cx - reach), right = std::max(right, cx + reach);
  top = std::min(top, cy - reach), bottom = std::max(bottom, cy + reach + kShadowDrop);

  // Whether look k draws its layer (slices and hub, before their shadow) at the offset (dx, dy)
  // from the centre.
  auto layer_at = [&](const Shown& look, double dx, double dy) {
    const double r = std::hypot(dx, dy);
    if (r <= kHubReach) return true;
    double a = std::fmod(std::atan2(dx, -dy), 2 * std::numbers::pi);
    if (a < 0) a += 2 * std::numbers::pi;
    a *= 180 / std::numbers::pi;
    for (int ring = 0; ring < 3; ++ring) {
      for (const ShownSlice& sh : look.ring[ring]) {
        if (in_slice(r / sh.growth, a, *sh.slice, kRings[ring], sh.half_stroke)) return true;
      }
    }
    return false;
  };
  auto drawn_at = [&](double x, double y) {
    for (const Shown& look : shown) {
      const bool card = *look.card && (in_rounded_box(x, y, **look.card, kCardCorner) ||
                                       in_rounded_box(x, y - kCardShadow, **look.card, kCardCorner));
      if (!card && !layer_at(look, x - cx, y - cy) && !layer_at(look, x - cx, y - cy - kShadowDrop)) return false;
    }
    return true;
  };
  const int y0 = std::max(0, static_cast<int>(std::floor(top)));
  const int y1 = std::min(static_cast<int>(std::ceil(window.height / s)), static_cast<int>(std::ceil(bottom)));
  const int x0 = std::max(0, static_cast<int>(std::floor(left)));
  const int x1 = std::min(static_cast<int>(std::ceil(window.width / s)), static_cast<int>(std::ceil(right)));
  std::vector<shell::Rect> out;
  for (int y = y0; y < y1; ++y) {
    int run = -1;
    for (int x = x0; x <= x1; ++x) {
      const bool in = x < x1 && drawn_at(x + 0.5, y + 0.5);
      if (in && run < 0) run = x;
      if (!in && run >= 0) {
        out.push_back({run * s, y * s, (x - run) * s, s});
        run = -1;
      }
    }
  }
  return out;
}

bool in_rounded_box(double x, double y, const shell::Rect& b, double radius) {
  if (x < b.x || y < b.y || x > b.x + b.width || y > b.y + b.height) return false;
  const double rr = std::max(0.0, std::min({radius, b.width / 2, b.height / 2}));
  const double dx = std::max({b.x + rr - x, x - (b.x + b.width - rr), 0.0});
  const double dy = std::max({b.y + rr - y, y - (b.y + b.height - rr), 0.0});
  return dx * dx + dy * dy <= rr * rr;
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
