#pragma once
// Which pixels of a page's picture are drawn, for a window that no compositing manager blends:
// such a window shows its clear pixels black, so it is cut to the drawn ones (the X Shape).
#include <cstdint>
#include <vector>

namespace ostl::shell {

// A pixel counts as drawn from this alpha on: fainter ones (soft shadows, the fringe of an
// edge) would show darkened rather than blended.
inline constexpr std::uint8_t kDrawnAlpha = 128;

struct PixelRun {
  int x = 0, y = 0, width = 0;
  bool operator==(const PixelRun&) const = default;
};

// The runs of drawn pixels, row by row, of a picture in cairo's ARGB32 layout (one native-endian
// 32-bit word per pixel, alpha in its top byte); `stride` is in bytes.
std::vector<PixelRun> drawn_runs(const std::uint8_t* pixels, int stride, int width, int height);

}  // namespace ostl::shell
