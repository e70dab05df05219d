#include "shell/gtk/drawn_pixels.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ostl::shell {
namespace {

// A picture of `w` × `h` with a stride of a few spare bytes, every pixel of the given alphas
// (row by row) and a colour that must not count.
std::vector<std::uint8_t> picture(int w, int h, int stride, const std::vector<std::uint8_t>& alphas) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * h, 0xff);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t px = (std::uint32_t{alphas[y * w + x]} << 24) | 0x00ffffff;
      std::memcpy(&bytes[y * stride + x * 4], &px, 4);
    }
  return bytes;
}

TEST(DrawnPixels, RunsOfPixelsFromHalfAlphaOn) {
  struct Case {
    const char* what;
    int w, h;
    std::vector<std::uint8_t> alphas;
    std::vector<PixelRun> runs;
  };
  const Case cases[] = {
      {"nothing drawn, white but clear", 3, 1, {0, 0, 0}, {}},
      {"a soft shadow and an edge's fringe stay out", 4, 1, {46, 127, 127, 20}, {}},
      {"from half alpha on", 4, 1, {0, 128, 255, 0}, {{1, 0, 2}}},
      {"a run reaching the right edge", 3, 1, {0, 200, 255}, {{1, 0, 2}}},
      {"two runs in a row, rows apart", 5, 2, {255, 0, 255, 255, 0, 0, 0, 0, 0, 255}, {{0, 0, 1}, {2, 0, 2}, {4, 1, 1}}},
      {"a rounded corner", 3, 3, {0, 60, 255, 90, 255, 255, 255, 255, 255}, {{2, 0, 1}, {1, 1, 2}, {0, 2, 3}}},
  };
  for (const Case& c : cases) {
    const int stride = c.w * 4 + 8;  // rows padded, as cairo may
    const auto bytes = picture(c.w, c.h, stride, c.alphas);
    EXPECT_EQ(drawn_runs(bytes.data(), stride, c.w, c.h), c.runs) << c.what;
  }
  EXPECT_TRUE(drawn_runs(nullptr, 0, 4, 4).empty());
}

}  // namespace
}  // namespace ostl::shell
