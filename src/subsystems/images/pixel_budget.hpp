#pragma once
#include <cstdint>

namespace ostl::images {

// A process-wide budget of pixel bytes held by conversions in flight. While a PixelScope is
// alive on a thread, every raster the decoders size is first reserved against the budget
// (waiting when others hold it); the reservation ends with the scope.
class PixelScope {
 public:
  // `extra_per_pixel`: bytes per pixel that later steps (an encoder's own buffers) will need.
  explicit PixelScope(std::uint64_t extra_per_pixel = 0);
  ~PixelScope();
  PixelScope(const PixelScope&) = delete;
  PixelScope& operator=(const PixelScope&) = delete;
};
// Called by the decoders once a raster's size is known from the header. The first reservation
// of a scope waits for room; later ones in the same scope don't wait (a holder that waited could
// deadlock with the others).
void reserve_pixels(std::uint64_t bytes, std::uint64_t pixels);
void set_pixel_budget(std::uint64_t bytes);  // tests
std::uint64_t pixels_in_flight();            // tests

}  // namespace ostl::images
