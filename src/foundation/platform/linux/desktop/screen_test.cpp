#include "platform/linux/desktop/screen.hpp"

#include <gtest/gtest.h>

#include "platform/linux/desktop/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

TEST(ScreenWorkArea, ClippedToTheMonitor) {
  struct Case {
    ScreenRect bounds, area, want;
  };
  const std::vector<Case> cases = {
      // One monitor, a panel of 30 at the top.
      {{0, 0, 1920, 1080}, {0, 30, 1920, 1050}, {0, 30, 1920, 1050}},
      // The right one of two monitors, the work area spanning both.
      {{1920, 0, 1280, 1024}, {0, 30, 3200, 994}, {1920, 30, 1280, 994}},
      // A work area that misses the monitor: the whole monitor.
      {{0, 0, 800, 600}, {900, 0, 100, 100}, {0, 0, 800, 600}},
      // Only touching is not meeting.
      {{0, 0, 800, 600}, {800, 0, 100, 600}, {0, 0, 800, 600}},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_work_area(c.bounds, c.area), c.want);
}

TEST(X11Screen, PointerAndMonitorOfTheServer) {
  OSTL_NEEDS_X_SERVER();
  auto screen = X11Screen::open();
  ASSERT_TRUE(screen) << screen.error();
  testing::tool({"xdotool", "mousemove", "77", "88"});
  ASSERT_TRUE(testing::eventually([&] { return (*screen)->pointer() == std::pair<int, int>{77, 88}; }));
  auto mons = (*screen)->monitors();
  ASSERT_EQ(mons.size(), 1u);
  // tests/desktop/run.sh's server: one 1600 × 1000 screen, no panels.
  EXPECT_EQ(mons[0].bounds, (ScreenRect{0, 0, 1600, 1000}));
  EXPECT_EQ(mons[0].work, (ScreenRect{0, 0, 1600, 1000}));
}

}  // namespace
}  // namespace ostl::platform::linux_
