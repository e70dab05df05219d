#include "wheel/geometry.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/tool_tree.hpp"
#include "wheel/plan.hpp"
#include "wheel/wheel.hpp"

namespace ostl::wheel {
namespace {

namespace fs = std::filesystem;

std::vector<const runner::ToolNode*> groups_for(std::vector<fs::path> paths) {
  return wheel_menu_for_files(paths)->groups;
}
// The nine top groups, the first n of them.
std::vector<const runner::ToolNode*> first_groups(std::size_t n) {
  std::vector<const runner::ToolNode*> out;
  for (const runner::ToolNode& g : runner::top_groups()) {
    if (out.size() < n) out.push_back(&g);
  }
  return out;
}
// The offset at radius r and angle a (degrees clockwise from the top), y downwards.
std::pair<double, double> at(double r, double a) {
  const double rad = a * std::numbers::pi / 180.0;
  return {r * std::sin(rad), -r * std::cos(rad)};
}

TEST(WheelLayout, TopSlicesShareTheCircle) {
  for (std::size_t n : {3u, 9u}) {
    const auto slices = layout_wheel(first_groups(n));
    std::vector<double> angles;
    for (const WheelSlice& s : slices) {
      if (s.path.size() == 1) {
        EXPECT_DOUBLE_EQ(s.span, 360.0 / static_cast<double>(n));
        angles.push_back(s.angle);
      }
    }
    ASSERT_EQ(angles.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(angles[i], static_cast<double>(i) * 360.0 / static_cast<double>(n));
  }
}

TEST(WheelLayout, FansRoundTheirParents) {
  // PDF (one PDF), Actions, Organize without Unzip.
  const auto slices = layout_wheel(groups_for({"/d/x.pdf"}));
  auto find = [&](std::vector<std::uint32_t> path) -> const WheelSlice& {
    for (const WheelSlice& s : slices) {
      if (s.path == path) return s;
    }
    throw std::runtime_error("no slice");
  };
  EXPECT_EQ(find({0}).label, "PDF");
  EXPECT_DOUBLE_EQ(find({0}).span, 120);
  const double pdf_children[] = {-92, -46, 0, 46, 92};
  for (std::uint32_t j = 0; j < 5; ++j) {
    EXPECT_DOUBLE_EQ(find({0, j}).angle, pdf_children[j]);
    EXPECT_DOUBLE_EQ(find({0, j}).span, 46);
  }
  EXPECT_EQ(find({0, 2}).label, "To images");
  EXPECT_DOUBLE_EQ(find({0, 2, 0}).angle, -17);
  EXPECT_DOUBLE_EQ(find({0, 2, 1}).angle, 17);
  EXPECT_DOUBLE_EQ(find({0, 2, 1}).span, 34);
  EXPECT_DOUBLE_EQ(find({1, 0}).angle, -8.571428571428555);
  EXPECT_DOUBLE_EQ(find({1, 6}).angle, 248.57142857142856);
  EXPECT_DOUBLE_EQ(find({1, 6}).span, 300.0 / 7);
  EXPECT_DOUBLE_EQ(find({2, 0}).angle, 194);
  const double rename_children[] = {143, 177, 211, 245};
  for (std::uint32_t j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(find({2, 0, j}).angle, rename_children[j]);
  // Depth first: every node before its children.
  EXPECT_EQ(slices[0].path, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(slices[1].path, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_TRUE(find({2, 2}).leaf);
}

TEST(WheelHitTest, RingEdges) {
  const auto groups = groups_for({"/d/x.pdf"});  // PDF, Actions, Organize at 0, 120, 240
  const auto slices = layout_wheel(groups);
  struct Case {
    double r;
    std::size_t length;
  };
  // Along the top, where PDF's "To images" [0, 2] (at 0, with two children) lies.
  const Case cases[] = {{45.5, 0}, {45.9, 0}, {46, 1}, {46.5, 1}, {123.5, 1}, {124, 2},
                        {124.5, 2}, {205.5, 2}, {206, 3}, {206.5, 3}, {400, 3}, {5000, 3}};
  for (const Case& c : cases) {
    const auto [dx, dy] = at(c.r, 0.5);
    EXPECT_EQ(wheel_hit_test({}, dx, dy, groups, slices).size(), c.length) << "r = " << c.r;
  }
  // The drawn ring bounds, half a pixel either side: the gaps belong to the outer ring.
  for (const RingBounds& ring : kRings) {
    for (double r : {ring.inner - 0.5, ring.inner + 0.5, ring.outer - 0.5, ring.outer + 0.5}) {
      const auto [dx, dy] = at(r, 0.5);
      const std::size_t want = r < kDeadRadius ? 0 : r < kRing2From ? 1 : r < kRing3From ? 2 : 3;
      EXPECT_EQ(wheel_hit_test({}, dx, dy, groups, slices).size(), want) << "r = " << r;
    }
  }
}

TEST(WheelHitTest, NearestSliceAndTies) {
  const auto three = first_groups(3);
  const auto slices3 = layout_wheel(three);
  struct Case {
    double angle;
    std::uint32_t group;
  };
  for (const Case& c : std::vector<Case>{{60, 0}, {61, 1}, {359, 0}, {180, 1}, {180.5, 2}, {299.5, 2}, {300, 0}}) {
    const auto [dx, dy] = at(80, c.angle);
    EXPECT_EQ(wheel_hit_test({}, dx, dy, three, slices3), (SlicePath{c.group})) << c.angle;
  }
  // 1 to 9 groups: on every boundary the lower index wins, just past it the next one.
  for (std::size_t n = 1; n <= 9; ++n) {
    const auto groups = first_groups(n);
    const auto slices = layout_wheel(groups);
    const double span = 360.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double centre = static_cast<double>(i) * span;
      auto hit = [&](double a) {
        const auto [dx, dy] = at(90, a);
        return wheel_hit_test({}, dx, dy, groups, slices).at(0);
      };
      EXPECT_EQ(hit(centre), i) << n << " groups, centre of " << i;
      if (n == 1) continue;
      EXPECT_EQ(hit(centre + 0.25 * span), i) << n << " groups";
      EXPECT_EQ(hit(centre + 0.75 * span), (i + 1) % n) << n << " groups";
    }
  }
  // Four groups: the boundaries at exactly 45, 135, 225 and 315 degrees go to the lower index
  // (the offsets are exact, so the angle is exactly on the boundary).
  const auto four = first_groups(4);
  const auto slices4 = layout_wheel(four);
  EXPECT_EQ(wheel_hit_test({}, 60, -60, four, slices4), (SlicePath{0}));   // 45
  EXPECT_EQ(wheel_hit_test({}, 60, 60, four, slices4), (SlicePath{1}));    // 135
  EXPECT_EQ(wheel_hit_test({}, -60, 60, four, slices4), (SlicePath{2}));   // 225
  EXPECT_EQ(wheel_hit_test({}, -60, -60, four, slices4), (SlicePath{0}));  // 315: 0 and 3 tie
}

TEST(WheelHitTest, InnerRingsKeepTheirChoice) {
  const auto groups = groups_for({"/d/x.pdf"});
  const auto slices = layout_wheel(groups);
  {
    const auto [dx, dy] = at(160, 350);  // ring 2, nearer to group 0 than to 1
    EXPECT_EQ(wheel_hit_test(SlicePath{1}, dx, dy, groups, slices), (SlicePath{1, 0}));
    EXPECT_EQ(wheel_hit_test(SlicePath{2}, dx, dy, groups, slices).at(0), 2u);
  }
  {
    const auto [dx, dy] = at(250, 0);  // dead zone straight to ring 3: all by angle
    EXPECT_EQ(wheel_hit_test({}, dx, dy, groups, slices), (SlicePath{0, 2, 0}));
  }
  {
    const auto [dx, dy] = at(80, 125);
    EXPECT_EQ(wheel_hit_test(SlicePath{0, 3, 1}, dx, dy, groups, slices), (SlicePath{1}));
    const auto [dx2, dy2] = at(160, 50);
    EXPECT_EQ(wheel_hit_test(SlicePath{0, 3, 1}, dx2, dy2, groups, slices), (SlicePath{0, 3}));
  }
  {
    // Organize's "Duplicates" [2, 2] is a leaf on ring 2: two entries even in ring 3.
    const WheelSlice* dup = nullptr;
    for (const WheelSlice& s : slices) {
      if (s.path == SlicePath{2, 2}) dup = &s;
    }
    ASSERT_NE(dup, nullptr);
    const auto [dx, dy] = at(250, dup->angle);
    EXPECT_EQ(wheel_hit_test(SlicePath{2}, dx, dy, groups, slices), (SlicePath{2, 2}));
  }
  // A previous index out of range is chosen again by angle.
  const auto [dx, dy] = at(160, 240);
  EXPECT_EQ(wheel_hit_test(SlicePath{7}, dx, dy, groups, slices).at(0), 2u);
  EXPECT_TRUE(wheel_hit_test({}, 100, 0, {}, {}).empty());
}

TEST(WheelHitTest, ScaleFactors) {
  // The caller divides by the scale: the same physical offset lands in different rings.
  const auto groups = first_groups(3);
  const auto slices = layout_wheel(groups);
  struct Case {
    double scale;
    double physical;
    std::size_t length;
  };
  const Case cases[] = {{1, 57.4, 1},   {1.25, 57.4, 0}, {1.25, 57.5, 1}, {2, 91.9, 0},  {2, 92, 1},
                        {1.25, 155, 2}, {2, 247, 1},     {2, 248, 2},     {1.25, 257.5, 3}, {2, 411.9, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(wheel_hit_test({}, 0, -c.physical / c.scale, groups, slices).size(), c.length)
        << c.physical << " at " << c.scale;
  }
}

TEST(WheelLabels, LabelPathStopsAtTheFirstBadIndex) {
  const auto groups = groups_for({"/d/a.png"});  // Convert first
  const runner::ToolNode* jpg = nullptr;
  SlicePath path;
  const runner::ToolNode& image = groups[0]->children[0];
  for (std::uint32_t j = 0; j < image.children.size(); ++j) {
    if (image.children[j].label == "JPG") {
      jpg = &image.children[j];
      path = {0, 0, j};
    }
  }
  ASSERT_NE(jpg, nullptr);
  EXPECT_EQ(action_label_path(path, groups), "Convert \u2192 Image \u2192 JPG");
  EXPECT_EQ(resolve_action(path, groups), jpg);
  EXPECT_EQ(action_label_path(SlicePath{0, 9}, groups), "Convert");
  EXPECT_EQ(action_label_path(SlicePath{}, groups), "");
  EXPECT_EQ(action_label_path(SlicePath{40}, groups), "");
  EXPECT_EQ(resolve_action(SlicePath{0, 0}, groups), nullptr);  // a group
  EXPECT_EQ(resolve_action(SlicePath{0, 99}, groups), nullptr);
  EXPECT_EQ(resolve_action(SlicePath{}, groups), nullptr);
}

shell::Monitor monitor(double x, double y, double w, double h, double wx, double wy, double ww, double wh) {
  return shell::Monitor{{x, y}, {w, h}, {wx, wy}, {ww, wh}, 1.0};
}

bool covers(const std::vector<shell::Rect>& region, double x, double y) {
  for (const shell::Rect& r : region) {
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  }
  return false;
}

// What the window is cut to without a compositor: what the page draws for the look it shows.
TEST(WheelDrawnRegion, FollowsTheLitPathTheCardAndTheirShadows) {
  const auto groups = first_groups(3);  // Convert at 0, Tools at 120, PDF at 240
  const auto slices = layout_wheel(groups);
  const shell::Size window{1240, 640};
  auto point = [](double r, double a, double scale = 1) {
    auto [dx, dy] = at(r, a);
    return std::pair{(620 + dx) * scale, (320 + dy) * scale};
  };
  auto region = [&](std::vector<WheelLook> looks, double scale = 1) {
    return wheel_drawn_region(slices, looks, {window.width * scale, window.height * scale}, scale);
  };
  struct Spot {
    const char* what;
    double r, a;
    bool at_rest, over_tools;  // drawn with nothing lit / with Tools [1] lit
  };
  double first_child_of_tools = 0, first_child_of_convert = 0;
  for (const WheelSlice& sl : slices) {
    if (sl.path == SlicePath{1, 0}) first_child_of_tools = sl.angle;
    if (sl.path == SlicePath{0, 0}) first_child_of_convert = sl.angle;
  }
  const Spot spots[] = {
      {"the hub", 10, 0, true, true},
      {"between the hub and ring 1", 47.5, 90, false, false},
      {"a top slice", 87, 120, true, true},
      {"the gap between two top slices, at the bottom", 87, 180, false, false},
      {"just past Tools' outer edge, which grows when lit", 127, 120, false, true},
      {"Tools' outer edge by its rounded corner, left out at rest, in once it grows lit", 124.5, 178, false, true},
      {"Tools' outer edge, in the middle", 124.5, 120, true, true},
      {"a child of Tools", 168, first_child_of_tools, false, true},
      {"a child of Convert", 168, first_child_of_convert, false, false},
      {"beyond the outer ring", 300, 10, false, false},
  };
  for (int scale : {1, 2}) {
    const auto rest = region({{}}, scale);
    const auto tools = region({{SlicePath{1}, std::nullopt}}, scale);
    const auto both = region({{}, {SlicePath{1}, std::nullopt}}, scale);
    for (const Spot& sp : spots) {
      auto [x, y] = point(sp.r, sp.a, scale);
      EXPECT_EQ(covers(rest, x, y), sp.at_rest) << sp.what << " at scale " << scale;
      EXPECT_EQ(covers(tools, x, y), sp.over_tools) << sp.what << " at scale " << scale;
      EXPECT_EQ(covers(both, x, y), sp.at_rest && sp.over_tools) << sp.what << ", in both looks, at scale " << scale;
    }
    EXPECT_FALSE(covers(rest, 5.0 * scale, 5.0 * scale));
  }
  // The hard shadow: 3 px below the hub (straight down lies the gap between Tools and PDF), and
  // no further.
  const auto rest = region({{}});
  EXPECT_TRUE(covers(rest, 620 + 0.5, 320 + 47.5));
  EXPECT_FALSE(covers(rest, 620 + 0.5, 320 + 48.5));

  // The card as the page laid it out: its rounded corners and the band above it are not drawn,
  // its hard shadow 4 px below it is; a look without a card has none.
  const shell::Rect card{932, 150.5, 270, 300};
  const auto with_card = region({{SlicePath{}, card}});
  EXPECT_TRUE(covers(with_card, 1067, 300));
  EXPECT_TRUE(covers(with_card, 933, 300)) << "its left border";
  EXPECT_FALSE(covers(with_card, 1067, 149)) << "above it";
  EXPECT_FALSE(covers(with_card, 933, 151)) << "its top left corner";
  EXPECT_TRUE(covers(with_card, 1067, 450.5 + 3)) << "its hard shadow";
  EXPECT_FALSE(covers(with_card, 1067, 450.5 + 5)) << "below its shadow";
  EXPECT_FALSE(covers(region({{SlicePath{}, card}, {}}), 1067, 300)) << "gone in the next look";
  EXPECT_TRUE(region({}).empty());
}

TEST(WheelPlacement, KeyboardWheelStaysInsideTheWorkArea) {
  const shell::Monitor m = monitor(0, 0, 1920, 1080, 0, 0, 1920, 1040);
  struct Case {
    shell::Point pointer;
    double scale;
    bool drag;
    double cx, cy;
    bool moved;
  };
  const Case cases[] = {
      {{960, 500}, 1, false, 960, 500, false},
      {{1820, 500}, 1, false, 1616, 500, true},  // 100 from the right edge
      {{10, 500}, 1, false, 304, 500, true},     // left
      {{960, 5}, 1, false, 960, 304, true},      // top
      {{960, 1035}, 1, false, 960, 736, true},   // bottom of the work area
      {{1900, 1030}, 1, false, 1616, 736, true}, // a corner
      {{1820, 500}, 1, true, 1820, 500, false},  // drag mode: never moved
      {{1820, 500}, 1.25, false, 1540, 500, true},
      {{10, 10}, 1.25, false, 380, 380, true},
  };
  for (const Case& c : cases) {
    const Placement p = place_wheel(c.pointer, m, c.scale, c.drag);
    EXPECT_DOUBLE_EQ(p.centre_x, c.cx) << c.pointer.x << "," << c.pointer.y;
    EXPECT_DOUBLE_EQ(p.centre_y, c.cy) << c.pointer.x << "," << c.pointer.y;
    EXPECT_EQ(p.moved, c.moved);
  }
  // A second monitor whose work area starts below a panel, right of the first.
  const shell::Monitor second = monitor(1920, 0, 1280, 1024, 1920, 40, 1280, 984);
  const Placement p = place_wheel({1930, 45}, second, 1, false);
  EXPECT_DOUBLE_EQ(p.centre_x, 1920 + 304);
  EXPECT_DOUBLE_EQ(p.centre_y, 40 + 304);
  // A work area 600 tall (or 608 at scale 1: not more than 608) is not clamped at all.
  for (double h : {600.0, 608.0}) {
    const Placement q = place_wheel({5, 5}, monitor(0, 0, 1920, h + 40, 0, 40, 1920, h), 1, false);
    EXPECT_DOUBLE_EQ(q.centre_x, 5);
    EXPECT_DOUBLE_EQ(q.centre_y, 5);
    EXPECT_FALSE(q.moved);
  }
  // At scale 2 the same 1000-pixel work area is too small (608 x 2).
  EXPECT_FALSE(place_wheel({5, 5}, monitor(0, 0, 1920, 1000, 0, 0, 1920, 1000), 2, false).moved);
  // No monitor: the pointer, panel on the right.
  const Placement none = place_wheel({5, 5}, std::nullopt, 1, false);
  EXPECT_DOUBLE_EQ(none.centre_x, 5);
  EXPECT_FALSE(none.panel_left);
}

TEST(WheelPlacement, PanelSideByTheMonitorsRightEdge) {
  const shell::Monitor m = monitor(0, 0, 1920, 1080, 0, 0, 1920, 1040);
  EXPECT_TRUE(place_wheel({1920 - 619, 500}, m, 1, false).panel_left);
  EXPECT_FALSE(place_wheel({1920 - 621, 500}, m, 1, false).panel_left);
  EXPECT_FALSE(place_wheel({1920 - 620, 500}, m, 1, false).panel_left);
  // Logical pixels: at scale 2 the reach is 1240 physical.
  EXPECT_TRUE(place_wheel({1920 - 1239, 500}, m, 2, true).panel_left);
  EXPECT_FALSE(place_wheel({1920 - 1241, 500}, m, 2, true).panel_left);
  // The monitor's own left edge counts (a second monitor).
  const shell::Monitor right = monitor(1920, 0, 1280, 1024, 1920, 0, 1280, 1024);
  EXPECT_FALSE(place_wheel({1920 + 659, 500}, right, 1, false).panel_left);
  EXPECT_TRUE(place_wheel({1920 + 661, 500}, right, 1, false).panel_left);
}

TEST(WheelPlacement, RoundsHalvesAwayAndSaturates) {
  EXPECT_EQ(round_to_i32(2.5), 3);
  EXPECT_EQ(round_to_i32(-2.5), -3);
  EXPECT_EQ(round_to_i32(1e12), 2147483647);
  EXPECT_EQ(round_to_i32(-1e12), -2147483647 - 1);
}

// The looks of one opening, each worked out once and kept: a look asked for again, beside
// others, in any order, is cut as when it is worked out afresh.
TEST(WheelDrawnRegion, KeptLooksAreTheLooksAskedFor) {
  const auto slices = layout_wheel(groups_for({"/d/a.png", "/d/b.png"}));
  const shell::Size window{1240, 640};
  std::vector<WheelLook> looks{{}};
  for (const WheelSlice& sl : slices) looks.push_back({sl.path, std::nullopt});
  for (const WheelSlice& sl : slices) looks.push_back({sl.path, shell::Rect{932, 150.5, 270, 300}});
  DrawnRegions kept(slices, window, 1.0);
  for (std::size_t i = 0; i + 1 < looks.size(); i += 5) {
    for (const std::vector<WheelLook>& asked : {std::vector{looks[i], looks[i + 1]}, std::vector{looks[i + 1]},
                                                 std::vector{looks[i / 2], looks[i]}}) {
      ASSERT_EQ(kept.region(asked), wheel_drawn_region(slices, asked, window, 1.0)) << "looks " << i;
    }
  }
}

}  // namespace
}  // namespace ostl::wheel
