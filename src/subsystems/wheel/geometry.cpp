#include "wheel/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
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

// Runs [from, to) of logical pixels along one row.
using Runs = std::vector<std::pair<int, int>>;

// A part of the drawing as runs of the rows from `top` down, on the window's pixel grid (a
// pixel is in when its centre is), not cut to the window.
struct Piece {
  int top = 0;
  std::vector<Runs> rows;
};

// The pixels whose centres `in` holds, within [x0, x1) × [y0, y1).
template <class In>
Piece piece_of(int x0, int x1, int y0, int y1, In in) {
  Piece out;
  out.top = y0;
  out.rows.resize(static_cast<std::size_t>(std::max(0, y1 - y0)));
  for (int y = y0; y < y1; ++y) {
    Runs& runs = out.rows[static_cast<std::size_t>(y - y0)];
    int run = -1;
    for (int x = x0; x <= x1; ++x) {
      const bool on = x < x1 && in(x + 0.5, y + 0.5);
      if (on && run < 0) run = x;
      if (!on && run >= 0) {
        runs.emplace_back(run, x);
        run = -1;
      }
    }
  }
  return out;
}

struct WindowGrid {
  int width = 0, height = 0;  // logical pixels, rounded up
  double cx = 0, cy = 0;      // the centre, logical pixels
  double scale = 1;
};

WindowGrid grid_of(shell::Size window, double scale) {
  WindowGrid g;
  g.scale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  g.cx = window.width / g.scale / 2, g.cy = window.height / g.scale / 2;
  g.width = static_cast<int>(std::ceil(window.width / g.scale));
  g.height = static_cast<int>(std::ceil(window.height / g.scale));
  return g;
}

// One slice as drawn at rest, along the lit path or lit (grown), before its shadow.
enum class Shown { Rest, On, Lit };

Piece slice_piece(const WheelSlice& slice, Shown shown, const WindowGrid& g) {
  const RingBounds& ring = kRings[slice.path.size() - 1];
  const double growth = shown == Shown::Lit ? kLitGrowth : 1.0;
  const double hs = shown == Shown::Lit ? kHalfStrokeLit : shown == Shown::On ? kHalfStrokeOn : kHalfStroke;
  // The box of the slice's sector: its edges' ends and the outer arc's furthest points.
  const double r0 = std::max(0.0, (ring.inner - hs) * growth), r1 = (ring.outer + hs) * growth;
  const double half = std::min(slice.span, 359.9) / 2;
  double left = 0, right = 0, top = 0, bottom = 0;
  bool first = true;
  auto take = [&](double r, double deg) {
    const double phi = deg * std::numbers::pi / 180;
    const double x = r * std::sin(phi), y = -r * std::cos(phi);
    if (first) left = right = x, top = bottom = y, first = false;
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  };
  for (double r : {r0, r1}) {
    take(r, slice.angle - half);
    take(r, slice.angle + half);
  }
  for (double axis = std::ceil((slice.angle - half) / 90) * 90; axis <= slice.angle + half; axis += 90) take(r1, axis);
  const int x0 = static_cast<int>(std::floor(g.cx + left)) - 1, x1 = static_cast<int>(std::ceil(g.cx + right)) + 1;
  const int y0 = static_cast<int>(std::floor(g.cy + top)) - 1, y1 = static_cast<int>(std::ceil(g.cy + bottom)) + 1;
  return piece_of(x0, x1, y0, y1, [&](double px, double py) {
    const double dx = px - g.cx, dy = py - g.cy;
    const double r = std::hypot(dx, dy);
    if (r <= kHubReach) return false;
    double a = std::fmod(std::atan2(dx, -dy), 2 * std::numbers::pi);
    if (a < 0) a += 2 * std::numbers::pi;
    return in_slice(r / growth, a * 180 / std::numbers::pi, slice, ring, hs);
  });
}

Piece hub_piece(const WindowGrid& g) {
  const int x0 = static_cast<int>(std::floor(g.cx - kHubReach)) - 1, x1 = static_cast<int>(std::ceil(g.cx + kHubReach)) + 1;
  const int y0 = static_cast<int>(std::floor(g.cy - kHubReach)) - 1, y1 = static_cast<int>(std::ceil(g.cy + kHubReach)) + 1;
  return piece_of(x0, x1, y0, y1, [&](double px, double py) { return std::hypot(px - g.cx, py - g.cy) <= kHubReach; });
}

// The card and its hard shadow.
Piece card_piece(const shell::Rect& c) {
  const int x0 = static_cast<int>(std::floor(c.x)) - 1, x1 = static_cast<int>(std::ceil(c.x + c.width)) + 1;
  const int y0 = static_cast<int>(std::floor(c.y)) - 1, y1 = static_cast<int>(std::ceil(c.y + c.height + kCardShadow)) + 1;
  return piece_of(x0, x1, y0, y1, [&](double px, double py) {
    return in_rounded_box(px, py, c, kCardCorner) || in_rounded_box(px, py - kCardShadow, c, kCardCorner);
  });
}

// The rows of each piece, `drop` rows lower, merged into `rows` (one list of runs per window row).
void add_piece(std::vector<Runs>& rows, const Piece& piece, int drop) {
  for (std::size_t k = 0; k < piece.rows.size(); ++k) {
    const long y = piece.top + static_cast<long>(k) + drop;
    if (y < 0 || y >= static_cast<long>(rows.size())) continue;
    Runs& to = rows[static_cast<std::size_t>(y)];
    to.insert(to.end(), piece.rows[k].begin(), piece.rows[k].end());
  }
}

// Sorted, joined where they touch or overlap, cut to [0, width).
void tidy(Runs& runs, int width) {
  std::sort(runs.begin(), runs.end());
  Runs out;
  for (auto [from, to] : runs) {
    from = std::max(from, 0), to = std::min(to, width);
    if (from >= to) continue;
    if (!out.empty() && from <= out.back().second) {
      out.back().second = std::max(out.back().second, to);
    } else {
      out.emplace_back(from, to);
    }
  }
  runs = std::move(out);
}

// The runs both lists cover.
Runs intersect(const Runs& a, const Runs& b) {
  Runs out;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int from = std::max(a[i].first, b[j].first), to = std::min(a[i].second, b[j].second);
    if (from < to) out.emplace_back(from, to);
    (a[i].second < b[j].second ? i : j) += 1;
  }
  return out;
}

}  // namespace

struct DrawnRegions::Impl {
  std::mutex mu;
  std::vector<WheelSlice> slices;
  WindowGrid grid;
  // Each slice's pieces as worked out so far, by slice and Shown; the hub's.
  std::vector<std::array<std::shared_ptr<const Piece>, 3>> pieces;
  std::shared_ptr<const Piece> hub;
  // The looks worked out last, the latest at the back: what each draws, row by row.
  std::vector<std::pair<WheelLook, std::shared_ptr<const std::vector<Runs>>>> known;

  const Piece& piece(std::size_t i, Shown shown) {
    auto& p = pieces[i][static_cast<std::size_t>(shown)];
    if (!p) p = std::make_shared<const Piece>(slice_piece(slices[i], shown, grid));
    return *p;
  }

  // What the look draws: the hub, every top slice, the fan of each slice along the lit path,
  // the lit slice grown, the card, and the hard shadow of each.
  std::vector<Runs> cover(const WheelLook& look) {
    std::vector<Runs> rows(static_cast<std::size_t>(std::max(0, grid.height)));
    constexpr int kDrop = static_cast<int>(kShadowDrop);
    static_assert(kDrop == kShadowDrop, "the shadow drops by whole pixels");
    auto add = [&](const Piece& p) {
      add_piece(rows, p, 0);
      add_piece(rows, p, kDrop);
    };
    if (!hub) hub = std::make_shared<const Piece>(hub_piece(grid));
    add(*hub);
    const SlicePath& lit = look.path;
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const SlicePath& path = slices[i].path;
      const std::size_t d = path.size();
      if (d < 1 || d > 3) continue;
      const bool fan_open = d - 1 <= lit.size() && std::equal(path.begin(), path.end() - 1, lit.begin());
      if (d > 1 && !fan_open) continue;
      const bool is_lit = path == lit;
      const bool on = !is_lit && d < lit.size() && std::equal(path.begin(), path.end(), lit.begin());
      add(piece(i, is_lit ? Shown::Lit : on ? Shown::On : Shown::Rest));
    }
    if (look.card) add_piece(rows, card_piece(*look.card), 0);
    for (Runs& runs : rows) tidy(runs, grid.width);
    return rows;
  }
};

DrawnRegions::DrawnRegions(std::vector<WheelSlice> slices, shell::Size window, double scale)
    : impl_(std::make_unique<Impl>()) {
  impl_->pieces.resize(slices.size());
  impl_->slices = std::move(slices);
  impl_->grid = grid_of(window, scale);
}
DrawnRegions::~DrawnRegions() = default;

std::vector<shell::Rect> DrawnRegions::region(std::span<const WheelLook> looks) {
  constexpr std::size_t kKept = 6;
  std::vector<shell::Rect> out;
  if (looks.empty()) return out;
  std::lock_guard lock(impl_->mu);
  std::vector<std::shared_ptr<const std::vector<Runs>>> covers;
  for (const WheelLook& look : looks) {
    auto& known = impl_->known;
    auto it = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == look; });
    std::shared_ptr<const std::vector<Runs>> cover;
    if (it != known.end()) {
      cover = it->second;
      known.erase(it);
    } else {
      cover = std::make_shared<const std::vector<Runs>>(impl_->cover(look));
    }
    known.emplace_back(look, cover);
    if (known.size() > kKept) known.erase(known.begin());
    covers.push_back(std::move(cover));
  }
  const double s = impl_->grid.scale;
  for (std::size_t y = 0; y < covers.front()->size(); ++y) {
    Runs runs = (*covers.front())[y];
    for (std::size_t k = 1; k < covers.size() && !runs.empty(); ++k) runs = intersect(runs, (*covers[k])[y]);
    for (const auto& [from, to] : runs) out.push_back({from * s, static_cast<double>(y) * s, (to - from) * s, s});
  }
  return out;
}

std::vector<shell::Rect> wheel_drawn_region(std::span<const WheelSlice> slices, std::span<const WheelLook> looks,
                                            shell::Size window, double scale) {
  return DrawnRegions({slices.begin(), slices.end()}, window, scale).region(looks);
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
