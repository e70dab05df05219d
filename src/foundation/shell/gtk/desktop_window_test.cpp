#include "shell/gtk/desktop_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace ostl::shell {
namespace {

TEST(DesktopOrigin, OnlyThePageServersOwnAddresses) {
  const std::string origin = "http://127.0.0.1:4000";
  for (const char* yes : {"http://127.0.0.1:4000", "http://127.0.0.1:4000/", "http://127.0.0.1:4000/index.html",
                          "http://127.0.0.1:4000?x", "http://127.0.0.1:4000#y"})
    EXPECT_TRUE(on_origin(yes, origin)) << yes;
  for (const char* no : {"http://127.0.0.1:40001/", "http://127.0.0.1:400/", "http://127.0.0.1:4000.evil.com/",
                         "https://127.0.0.1:4000/", "http://127.0.0.1:4000@evil.com/", "about:blank",
                         "file:///etc/passwd", ""})
    EXPECT_FALSE(on_origin(no, origin)) << no;
}

// Without a compositor the gallery and the search window are cut to their rounded box: the
// corners outside the rounding are left out, every row keeps the pixels whose centres are in.
TEST(RoundedBox, RowsLeaveTheCornersOut) {
  const auto rows = rounded_box_rows(100, 60, 22);
  ASSERT_EQ(rows.size(), 60u);
  auto row = [&](int y) { return rows[static_cast<std::size_t>(y)]; };
  EXPECT_EQ(row(30), (Rect{0, 30, 100, 1})) << "a row of the straight part is whole";
  EXPECT_EQ(row(22), (Rect{0, 22, 100, 1}));
  // The first row: centres at y 0.5, 21.5 above the corners' centres, in from x ≈ 17.3.
  EXPECT_EQ(row(0), (Rect{17, 0, 66, 1}));
  EXPECT_EQ(row(59), (Rect{17, 59, 66, 1})) << "the bottom mirrors the top";
  for (const Rect& r : rows) {
    const double dy = std::max({22 - (r.y + 0.5), (r.y + 0.5) - 38, 0.0});
    // The first pixel in has its centre inside the corner's circle, the one before it not.
    const double in = r.x + 0.5, out = r.x - 0.5;
    EXPECT_LE(std::hypot(std::max(22 - in, 0.0), dy), 22) << r.y;
    if (r.x > 0) {
      EXPECT_GT(std::hypot(22 - out, dy), 22) << r.y;
    }
    EXPECT_EQ(r.x + r.width, 100 - r.x) << "symmetric, row " << r.y;
  }
  EXPECT_EQ(rounded_box_rows(10, 10, 0).front(), (Rect{0, 0, 10, 1})) << "no rounding";
  EXPECT_EQ(rounded_box_rows(20, 10, 40).size(), 10u) << "a rounding larger than the box is its half";
  EXPECT_TRUE(rounded_box_rows(0, 10, 4).empty());
}

}  // namespace
}  // namespace ostl::shell
