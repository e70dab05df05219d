/*
 * Checks flattening, orientation, resizing, edits and effects on small synthetic pictures whose
 * expected bytes or sizes can be worked out by hand. Most tests loop over a table of cases, build
 * the source with a helper such as coordinate_picture or solid, run one operation and compare the
 * result's size, layout or chosen pixels. The tests share no mutable state, so they can run in any
 * order; opts() and effect8() only shorten the setup of the edit and effect tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "images/images.hpp"
#include "images/pixels.hpp"
#include "images/test_support.hpp"

namespace ostl::images {
namespace {

using namespace testing;

// Each colour is blended with white by its alpha: 100 at alpha 128 is (100 * 128 + 255 * 127) /
// 255 = 177.2, stored as 177. Alpha 0 gives pure white whatever the colour, and alpha 255 leaves
// the colour as it was.
TEST(ToRgb8Flat, CompositesOntoWhiteWithTruncation) {
  struct Case {
    std::uint8_t c, a, want;
  } cases[] = {{0, 128, 127}, {100, 128, 177}, {200, 255, 200}, {10, 0, 255}, {255, 1, 255}, {0, 254, 1}};
  for (const Case& k : cases) {
    Picture p = solid(1, 1, k.c, k.c, k.c, k.a);
    Picture r = to_rgb8_flat(p);
    ASSERT_EQ(r.layout, PixelLayout::Rgb8);
    EXPECT_EQ(r.data[0], k.want) << int(k.c) << " at alpha " << int(k.a);
  }
  // Grey input has one byte per pixel, so two bytes fill this 2 x 1 picture, and each must come
  // back as three equal channels.
  Picture grey = blank_picture(2, 1, PixelLayout::Grey8);
  grey.data = {7, 200};
  Picture g = to_rgb8_flat(grey);
  EXPECT_EQ(g.data, (std::vector<std::uint8_t>{7, 7, 7, 200, 200, 200}));
}

// The sides differ so that a missing width/height swap shows, and distinct pixels expose a wrong
// mirror or turn. Orientation 9 lies outside 1..8 and must behave as 1.
TEST(Orientation, AllEightOnUniquePixels) {
  const Picture src = coordinate_picture(5, 3);
  // Where the source pixel (x, y) of a W x H picture lands for each orientation.
  struct Case {
    unsigned o;
    bool swaps;
    std::pair<std::uint32_t, std::uint32_t> (*to)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
  } cases[] = {
      {1, false, [](std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t) { return std::pair{x, y}; }},
      {2, false, [](std::uint32_t x, std::uint32_t y, std::uint32_t W, std::uint32_t) { return std::pair{W - 1 - x, y}; }},
      {3, false,
       [](std::uint32_t x, std::uint32_t y, std::uint32_t W, std::uint32_t H) { return std::pair{W - 1 - x, H - 1 - y}; }},
      {4, false, [](std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t H) { return std::pair{x, H - 1 - y}; }},
      // rot90 then mirror: (H-1-y, x) -> (H-1-(H-1-y), x) = (y, x)
      {5, true, [](std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t) { return std::pair{y, x}; }},
      {6, true, [](std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t H) { return std::pair{H - 1 - y, x}; }},
      // rot270 then mirror: (y, W-1-x) -> (H-1-y, W-1-x)
      {7, true,
       [](std::uint32_t x, std::uint32_t y, std::uint32_t W, std::uint32_t H) { return std::pair{H - 1 - y, W - 1 - x}; }},
      {8, true, [](std::uint32_t x, std::uint32_t y, std::uint32_t W, std::uint32_t) { return std::pair{y, W - 1 - x}; }},
      {9, false, [](std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t) { return std::pair{x, y}; }},
  };
  for (const Case& c : cases) {
    Picture out = apply_orientation(src, c.o);
    // The size is asserted before any pixel is read, because the mapped coordinates are valid only
    // for a result of that size.
    ASSERT_EQ(out.width, c.swaps ? 3u : 5u) << c.o;
    ASSERT_EQ(out.height, c.swaps ? 5u : 3u) << c.o;
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 5; ++x) {
        // For orientation 6 the source's (0, 0) maps to (3 - 1 - 0, 0) = (2, 0), the top right
        // corner of the 3 x 5 result.
        auto [dx, dy] = c.to(x, y, 5, 3);
        EXPECT_EQ(std::memcmp(px(out, dx, dy), px(src, x, y), 4), 0) << "orientation " << c.o << " at " << x << "," << y;
      }
  }
}

TEST(Resize, PreStepDecisions) {
  // The area step is taken only when both sides shrink more than five times; the result size
  // is always exact.
  struct Case {
    std::uint32_t W, H, w, h;
  } cases[] = {{1000, 1000, 199, 199}, {1000, 1000, 200, 200}, {1000, 100, 100, 50}, {1000, 1000, 1, 1}};
  for (const Case& c : cases) {
    Picture p = resize_picture(coordinate_picture(c.W, c.H, PixelLayout::Rgb8), c.w, c.h);
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
    EXPECT_EQ(p.layout, PixelLayout::Rgb8);
  }
  using Step = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // The step goes to twice the target size, leaving the last halving to the filter: 1000 / 199 is
  // just over 5, so it stops at 398. At 200 the ratio is exactly 5, which doesn't count as more
  // than five.
  EXPECT_EQ(area_pre_step(1000, 1000, 199, 199), Step(std::pair{398u, 398u}));
  EXPECT_EQ(area_pre_step(1000, 1000, 200, 200), Step());
  // One strongly reduced side isn't enough: here the width shrinks ten times but the height only
  // twice. In the next case the height shrinks ten times and the width not at all.
  EXPECT_EQ(area_pre_step(1000, 100, 100, 50), Step());
  EXPECT_EQ(area_pre_step(1000, 1000, 1000, 100), Step());
  EXPECT_EQ(area_pre_step(6000, 4000, 800, 533), Step(std::pair{1600u, 1066u}));
  // Either road averages a fine checkerboard to mid-grey.
  Picture board = blank_picture(1000, 1000, PixelLayout::Grey8);
  for (std::uint32_t y = 0; y < 1000; ++y)
    for (std::uint32_t x = 0; x < 1000; ++x) board.data[y * 1000 + x] = ((x + y) % 2) ? 255 : 0;
  // The two sizes lie on either side of the limit, so 199 goes through the area step and 200
  // doesn't. The true mean of the board is 127.5.
  for (std::uint32_t side : {199u, 200u}) {
    Picture r = resize_picture(board, side, side);
    for (std::uint8_t v : r.data) ASSERT_NEAR(v, 128, 8) << side;
  }
}

TEST(Resize, LinearRampStaysLinearAndLayoutKept) {
  Picture ramp = blank_picture(400, 4, PixelLayout::RgbaF32);
  float* s = ramp.samples<float>();
  // Samples hold the ramp's value at the pixel centre, so a correct resize to width w gives (x +
  // 0.5) / w. At w = 100, x = 50 covers source pixels 200 to 203, whose mean is 202 / 400 = 0.505.
  // A resampler that ignored the half-pixel offset would miss the 1e-4 tolerance.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 400; ++x)
      for (int c = 0; c < 4; ++c) s[(y * 400 + x) * 4 + c] = (x + 0.5f) / 400.0f;
  for (std::uint32_t w : {150u, 100u, 57u, 800u}) {
    Picture r = resize_picture(ramp, w, 4);
    ASSERT_EQ(r.layout, PixelLayout::RgbaF32);
    const float* d = r.samples<float>();
    // Away from the edges, where the repeated edge sample bends the line, it stays a line.
    for (std::uint32_t x = w / 8; x < w - w / 8; ++x) EXPECT_NEAR(d[x * 4], (x + 0.5) / w, 1e-4) << w << " at " << x;
  }
  Picture wide = resize_picture(blank_picture(64, 64, PixelLayout::Rgba16), 20, 10);
  EXPECT_EQ(wide.layout, PixelLayout::Rgba16);
  // Same size: an identical copy.
  Picture same = coordinate_picture(9, 7);
  EXPECT_EQ(resize_picture(same, 9, 7).data, same.data);
}

ImageOptions opts() { return image_options_for_format("png"); }

TEST(Edits, GeometryTable) {
  struct Case {
    std::string name;
    std::uint32_t W, H;
    ImageOptions o;
    std::uint32_t w, h;
    std::int64_t src_x, src_y;  // source pixel now at (0,0) of the result, -1 for white
  };
  auto with = [](auto f) {
    ImageOptions o = opts();
    f(o);
    return o;
  };
  // Cropped and padded sizes round down, and so does the centring offset: 16:9 of 400 x 300 keeps
  // 400 * 9 / 16 = 225 rows from row (300 - 225) / 2 = 37. For 1:2 of 2 x 1 the width would be 0
  // but is held at 1; the expected column 1 equals (2 - 0) / 2, the offset for the width before
  // that. A ratio containing zero changes nothing, and transform names are case-sensitive.
  const std::vector<Case> cases = {
      {"crop 16:9", 400, 300, with([](auto& o) { o.crop = std::pair{16u, 9u}; }), 400, 225, 0, 37},
      {"crop 1:1 tall", 30, 40, with([](auto& o) { o.crop = std::pair{1u, 1u}; }), 30, 30, 0, 5},
      {"crop 9:16", 192, 108, with([](auto& o) { o.crop = std::pair{9u, 16u}; }), 60, 108, 66, 0},
      {"crop 4:5", 192, 108, with([](auto& o) { o.crop = std::pair{4u, 5u}; }), 86, 108, 53, 0},
      {"crop zero", 50, 40, with([](auto& o) { o.crop = std::pair{0u, 9u}; }), 50, 40, 0, 0},
      {"crop 1:2 of 2x1", 2, 1, with([](auto& o) { o.crop = std::pair{1u, 2u}; }), 1, 1, 1, 0},
      {"pad 1:1 wide", 40, 30, with([](auto& o) { o.pad = std::pair{1u, 1u}; }), 40, 40, -1, -1},
      {"pad 1:1 odd", 101, 100, with([](auto& o) { o.pad = std::pair{1u, 1u}; }), 101, 101, 0, 0},
      {"pad 4:5", 192, 108, with([](auto& o) { o.pad = std::pair{4u, 5u}; }), 192, 240, -1, -1},
      {"rot90", 40, 30, with([](auto& o) { o.transform = "rot90"; }), 30, 40, 0, 29},
      {"rot180", 40, 30, with([](auto& o) { o.transform = "rot180"; }), 40, 30, 39, 29},
      {"rot270", 40, 30, with([](auto& o) { o.transform = "rot270"; }), 30, 40, 39, 0},
      {"fliph", 40, 30, with([](auto& o) { o.transform = "fliph"; }), 40, 30, 39, 0},
      {"flipv", 40, 30, with([](auto& o) { o.transform = "flipv"; }), 40, 30, 0, 29},
      {"ROT90 ignored", 40, 30, with([](auto& o) { o.transform = "ROT90"; }), 40, 30, 0, 0},
  };
  for (const Case& c : cases) {
    const Picture src = coordinate_picture(c.W, c.H);
    Picture out = apply_picture_edits(src, c.o, true);
    EXPECT_EQ(out.width, c.w) << c.name;
    EXPECT_EQ(out.height, c.h) << c.name;
    // A negative src_x marks cases where padding covers the corner, which must then be opaque
    // white.
    if (c.src_x < 0) {
      EXPECT_EQ(px(out, 0, 0)[0], 255) << c.name;
      EXPECT_EQ(px(out, 0, 0)[3], 255) << c.name;
    } else if (!c.o.pad) {
      EXPECT_EQ(std::memcmp(px(out, 0, 0), px(src, static_cast<std::uint32_t>(c.src_x), static_cast<std::uint32_t>(c.src_y)), 4), 0)
          << c.name;
    } else {
      EXPECT_EQ(px(out, 0, 0)[0], px(src, 0, 0)[0]) << c.name;
    }
  }
  // The padded picture's placement: 192 x 108 on 4:5 sits from row 66.
  Picture padded = apply_picture_edits(coordinate_picture(192, 108), with([](auto& o) { o.pad = std::pair{4u, 5u}; }), true);
  // The padding above is (240 - 108) / 2 = 66 rows, so row 65 is the last white one. The second
  // channel tells them apart, being 255 in white and 0 in the source's top row.
  EXPECT_EQ(px(padded, 7, 65)[1], 255);
  EXPECT_EQ(px(padded, 7, 66)[1], 0);  // the source's (7, 0), which is opaque
  EXPECT_EQ(px(padded, 7, 66)[0], 7);
}

// A max_width of 0 counts as unset and lets scale apply, while widths already within the limit and
// scales of 1, 0 or below leave the size alone. The height follows the rounded width rather than
// the scale: 3 x 1000 at 0.1 gets width 1, then 1000 / 3 = 333 rows, not 100. Neither side falls
// below 1, as 5000 x 2 at width 100 shows.
TEST(Edits, ShrinkSizes) {
  struct Case {
    std::uint32_t W, H;
    std::optional<std::uint32_t> max_width;
    std::optional<float> scale;
    std::uint32_t w, h;
  } cases[] = {
      {400, 300, 192, {}, 192, 144}, {300, 400, 192, {}, 192, 256}, {80, 60, 192, {}, 80, 60},
      {80, 60, 0, 0.5f, 40, 30},     {1001, 667, {}, 0.5f, 501, 334}, {3, 1000, {}, 0.1f, 1, 333},
      {5000, 2, 100, {}, 100, 1},    {80, 60, {}, 1.0f, 80, 60},      {80, 60, {}, -0.5f, 80, 60},
      {80, 60, {}, 0.0f, 80, 60},
  };
  for (const Case& c : cases) {
    ImageOptions o = opts();
    o.max_width = c.max_width;
    o.scale = c.scale;
    Picture out = apply_picture_edits(blank_picture(c.W, c.H, PixelLayout::Grey8), o, true);
    EXPECT_EQ(out.width, c.w) << c.W << "x" << c.H;
    EXPECT_EQ(out.height, c.h) << c.W << "x" << c.H;
    // With the last argument false the same options must not shrink the picture.
    Picture kept = apply_picture_edits(blank_picture(c.W, c.H, PixelLayout::Grey8), o, false);
    EXPECT_EQ(kept.width, c.W);
  }
  // Order: shrink, crop, pad, turn.
  ImageOptions all = opts();
  // The sizes run 400 x 300, 200 x 150, 150 x 150, then 266 x 150 (150 * 16 / 9 rounded down), and
  // the turn makes it 150 x 266. Another order would end in a different size.
  all.max_width = 200;
  all.crop = std::pair{1u, 1u};
  all.pad = std::pair{16u, 9u};
  all.transform = "rot90";
  Picture out = apply_picture_edits(blank_picture(400, 300, PixelLayout::Rgb8), all, true);
  EXPECT_EQ(out.width, 150u);
  EXPECT_EQ(out.height, 266u);
}

// Runs an effect on a single row of Rgba8 pixels and returns the raw bytes. The input length must
// be a multiple of four, since the width is taken from it.
std::vector<std::uint8_t> effect8(std::string_view effect, std::vector<std::uint8_t> rgba) {
  Picture p = blank_picture(static_cast<std::uint32_t>(rgba.size() / 4), 1, PixelLayout::Rgba8);
  p.data.assign(rgba.begin(), rgba.end());
  const Picture out = apply_picture_effect(std::move(p), effect);
  return {out.data.begin(), out.data.end()};
}

TEST(Effects, WorkedValues) {
  // The weights are those of Rec. 709 luma, with the sum truncated: 0.2126 * 200 + 0.7152 * 100 +
  // 0.0722 * 50 = 117.65 gives 117. Alpha passes through.
  EXPECT_EQ(effect8("bw", {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 200, 100, 50, 7}),
            (std::vector<std::uint8_t>{54, 54, 54, 255, 182, 182, 182, 255, 18, 18, 18, 128, 117, 117, 117, 7}));
  // Brightening adds 28 to each colour and clamps at 255, so 227 just reaches the top; alpha stays
  // 128.
  EXPECT_EQ(effect8("bright", {100, 227, 250, 128}), (std::vector<std::uint8_t>{128, 255, 255, 128}));
  EXPECT_EQ(effect8("invert", {10, 20, 30, 40}), (std::vector<std::uint8_t>{245, 235, 225, 40}));
  struct C {
    std::uint8_t in, out;
  } contrast[] = {{0, 0}, {42, 0}, {50, 12}, {100, 86}, {127, 126}, {128, 128}, {150, 160}, {200, 235}, {214, 255}, {255, 255}};
  // Contrast stretches distances from 128 by a little under 1.5 and clamps: 50 is 78 below and
  // lands 116 below, at 12.
  for (const C& c : contrast) EXPECT_EQ(effect8("contrast", {c.in, c.in, c.in, 255})[0], c.out) << int(c.in);
  // Unlike the other effects in this test, contrast also changes alpha, along the same curve as
  // the colours: 100 becomes 86.
  EXPECT_EQ(effect8("contrast", {0, 0, 0, 100})[3], 86);
  EXPECT_EQ(effect8("contrast", {0, 0, 0, 0})[3], 0);
  for (std::string_view other : {"Blur", "BW", "sepia", ""})
    EXPECT_EQ(effect8(other, {1, 2, 3, 4}), (std::vector<std::uint8_t>{1, 2, 3, 4})) << other;

  Picture wide = blank_picture(2, 1, PixelLayout::Rgb16);
  wide.samples<std::uint16_t>()[0] = 1000;
  wide.samples<std::uint16_t>()[1] = 65530;
  Picture bright = apply_picture_effect(wide, "bright");
  // The same 28 is added to 16-bit samples without scaling it to their range, and the clamp moves
  // to 65535.
  EXPECT_EQ(bright.samples<std::uint16_t>()[0], 1028);
  EXPECT_EQ(bright.samples<std::uint16_t>()[1], 65535);
  EXPECT_EQ(apply_picture_effect(wide, "bw").layout, PixelLayout::Rgba8);
  EXPECT_EQ(apply_picture_effect(blank_picture(3, 3, PixelLayout::Grey8), "bw").layout, PixelLayout::Rgba8);
}

TEST(Effects, SharpLeavesFlatAreasAndBlurSpreads) {
  Picture flat = solid(20, 20, 90, 90, 90);
  // In a flat picture each pixel equals its neighbours' mean, so both effects must return it byte
  // for byte, borders included.
  EXPECT_EQ(apply_picture_effect(flat, "sharp").data, flat.data);
  EXPECT_EQ(apply_picture_effect(flat, "blur").data, flat.data);
  Picture dot = solid(21, 21, 0, 0, 0);
  std::uint8_t* c = dot.data.data() + (10 * 21 + 10) * 4;
  c[0] = c[1] = c[2] = 255;
  Picture blurred = apply_picture_effect(dot, "blur");
  // The dot's light has to leave the centre and reach at least two pixels sideways.
  EXPECT_LT(px(blurred, 10, 10)[0], 255);
  EXPECT_GT(px(blurred, 12, 10)[0], 0);
  Picture sharp = apply_picture_effect(dot, "sharp");
  EXPECT_EQ(px(sharp, 10, 10)[0], 255);  // clamped
  EXPECT_EQ(px(sharp, 0, 0)[0], 0);
}

}  // namespace
}  // namespace ostl::images
