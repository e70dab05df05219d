/*
 * Scans a picture row by row and gathers neighbouring pixels of enough alpha into runs; a null
 * pointer or an empty size gives none.
 */
#include "shell/gtk/drawn_pixels.hpp"

#include <cstring>

namespace ostl::shell {

std::vector<PixelRun> drawn_runs(const std::uint8_t* pixels, int stride, int width, int height) {
  std::vector<PixelRun> out;
  if (!pixels || width <= 0 || height <= 0) return out;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    int run = -1;
    // The extra step at x == width counts as undrawn, which closes a run touching the right edge.
    for (int x = 0; x <= width; ++x) {
      bool drawn = false;
      if (x < width) {
        std::uint32_t px = 0;
        std::memcpy(&px, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
        drawn = (px >> 24) >= kDrawnAlpha;
      }
      if (drawn && run < 0) run = x;
      if (!drawn && run >= 0) {
        out.push_back({run, y, x - run});
        run = -1;
      }
    }
  }
  return out;
}

}  // namespace ostl::shell
