#pragma once
// Sample-type plumbing shared by the pixel operations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <type_traits>

#include "images/picture.hpp"

namespace ostl::images {

template <class T>
constexpr double sample_max() {
  if constexpr (std::is_same_v<T, float>) return 1.0;
  else return static_cast<double>(std::numeric_limits<T>::max());
}

// Rounds and clamps a value to the sample type's range (floats are only clamped).
template <class T>
inline T to_sample(double v) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
  } else {
    if (!(v > 0)) return 0;
    if (v >= sample_max<T>()) return std::numeric_limits<T>::max();
    return static_cast<T>(v + 0.5);
  }
}

// Calls f.template operator()<T>() with T the picture's sample type.
template <class F>
decltype(auto) with_sample_type(PixelLayout layout, F&& f) {
  switch (sample_bytes(layout)) {
    case 1: return f.template operator()<std::uint8_t>();
    case 2: return f.template operator()<std::uint16_t>();
    default: return f.template operator()<float>();
  }
}

// Halves away from zero.
inline double round_half_away(double v) { return std::round(v); }

// Reflects one orientation (EXIF 1..8) into the picture; other values change nothing.
Picture apply_orientation(Picture picture, unsigned orientation);
// Geometry primitives, layout kept.
Picture rotate90(const Picture& p);
Picture rotate180(const Picture& p);
Picture rotate270(const Picture& p);
Picture flip_horizontal(const Picture& p);
Picture flip_vertical(const Picture& p);
Picture copy_rect(const Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
// Area-averaging reduction to exactly w x h (each pixel the mean of the block it covers).
Picture area_reduce(const Picture& p, std::uint32_t w, std::uint32_t h);
// The size of resize_picture's area-averaging step, when it takes one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> area_pre_step(std::uint32_t W, std::uint32_t H, std::uint32_t w,
                                                                     std::uint32_t h);
// Separable resample with a triangle (linear) filter, for text recognition.
Picture resize_triangle(const Picture& p, std::uint32_t w, std::uint32_t h);
// Source-over of an Rgba8 picture onto an Rgba8 canvas at (x, y).
void draw_over(Picture& canvas, const Picture& top, std::int64_t x, std::int64_t y);

}  // namespace ostl::images
