/*
 * Runs combine_pictures on small PNG files in a temporary folder and opens the result again to
 * check its size, format and single pixels. The pixel checks use inputs that need no resizing, or
 * a spot no picture covers, so exact values can be expected. The failure cases also check that a
 * bad input leaves no output file.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "images/images.hpp"
#include "images/test_support.hpp"
#include "runner/runner.hpp"

namespace ostl::images {
namespace {

using namespace testing;

// PNG is lossless, so the pixels and alpha values a test sets are the ones combine_pictures reads
// back.
fs::path picture_file(const TempDir& dir, const std::string& name, const Picture& p) {
  write_file(dir / name, *encode_png(p));
  return dir / name;
}

TEST(Combine, SizesOfEachLayout) {
  TempDir dir;
  const fs::path big = picture_file(dir, "a.png", photo(400, 300));
  const fs::path small = picture_file(dir, "b.png", photo(100, 50));
  struct Case {
    std::string layout;
    std::vector<fs::path> inputs;
    std::uint32_t w, h;
  } cases[] = {
      {"side", {big, small}, 167, 50},   // 400x300 -> 67x50 (66.67 rounded), 100x50 stays
      {"stack", {big, small}, 100, 125}, // 400x300 -> 100x75
      {"grid", {big, small}, 400, 200},  // cell 200 (raised from 50)
      {"", {big, small, big}, 400, 400}, // 2 x 2
      {"Side", {big, small}, 400, 200},  // any other word: the grid
  };
  // All five cases write into the same folder, so each run meets the files of the runs before it.
  for (const Case& c : cases) {
    auto r = combine_pictures(c.inputs, c.layout);
    ASSERT_TRUE(r) << c.layout << ": " << r.error();
    ASSERT_EQ(r->created.size(), 1u);
    EXPECT_EQ(r->message, fmt::format("Put {} pictures together.", c.inputs.size()));
    auto back = open_picture(r->created[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, PictureFormat::Jpeg) << c.layout;
    EXPECT_EQ(back->picture.width, c.w) << c.layout;
    EXPECT_EQ(back->picture.height, c.h) << c.layout;
  }
  // The names: Combined.jpg, then Combined (2).jpg ...
  EXPECT_TRUE(fs::exists(dir / "Combined.jpg"));
  // Five runs and five names: no run replaced an earlier result.
  EXPECT_TRUE(fs::exists(dir / "Combined (5).jpg"));
}

TEST(Combine, TransparencyDecidesFormatAndBackground) {
  TempDir dir;
  const fs::path opaque = picture_file(dir, "o.png", solid(60, 40, 0, 0, 0));
  // Alpha 250 is the lowest value that still counts as opaque, so this pair must give a JPEG.
  const fs::path nearly = picture_file(dir, "n.png", solid(60, 40, 0, 0, 0, 250));
  Picture holey = solid(40, 40, 200, 10, 10);
  // A single clear pixel is enough to make the whole result a PNG.
  holey.data[3] = 0;  // top-left pixel fully transparent
  const fs::path clear = picture_file(dir, "c.png", holey);
  auto jpeg = combine_pictures(std::vector{opaque, nearly}, "side");
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(jpeg->created[0].string().ends_with(".jpg"));
  // Both pictures are 40 high, so neither is resized and pixels can be compared with their source
  // values.
  auto side = combine_pictures(std::vector{clear, opaque}, "side");
  ASSERT_TRUE(side);
  EXPECT_TRUE(side->created[0].string().ends_with(".png"));
  auto s = open_picture(side->created[0]);
  EXPECT_EQ(px(s->picture, 0, 0)[3], 0);
  EXPECT_EQ(px(s->picture, 0, 0)[0], 255);  // transparent white
  EXPECT_EQ(px(s->picture, 20, 20)[0], 200);
  // Three pictures make a 2 by 2 grid. The shortest side, 40, is raised to a cell of 200, so the
  // canvas is 400x400 and (300, 300) lies in the unused fourth cell.
  auto grid = combine_pictures(std::vector{clear, opaque, opaque}, "grid");
  ASSERT_TRUE(grid);
  auto g = open_picture(grid->created[0]);
  EXPECT_EQ(g->picture.width, 400u);
  EXPECT_EQ(px(g->picture, 300, 300)[3], 255);  // the empty cell is opaque white
  EXPECT_EQ(px(g->picture, 300, 300)[0], 255);
}

TEST(Combine, Failures) {
  TempDir dir;
  const fs::path a = picture_file(dir, "a.png", photo(30, 30));
  EXPECT_EQ(combine_pictures(std::vector{a}, "side").error(), "Select two or more pictures to put together.");
  write_file(dir / "bad.png", "nope");
  // The bad file sits between two good ones, so the call fails after a picture has already been
  // opened.
  auto r = combine_pictures(std::vector{a, dir / "bad.png", a}, "grid");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("bad.png: Not a picture Ostrolune can open (")) << r.error();
  EXPECT_FALSE(fs::exists(dir / "Combined.jpg"));
  // A row whose canvas passes the ceiling (60000 x 2400 RGBA) is refused before it is made.
  const fs::path wide = picture_file(dir, "w.png", blank_picture(30000, 2400, PixelLayout::Grey8));
  // A height of 2400 is exactly the row's limit, so neither picture is scaled down and the widths
  // add up to 60000. At 4 bytes a pixel that is 576,000,000 bytes.
  auto huge = combine_pictures(std::vector{wide, wide}, "side");
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().starts_with("The combined picture would be too large")) << huge.error();
}

}  // namespace
}  // namespace ostl::images
