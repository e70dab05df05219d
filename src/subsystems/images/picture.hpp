#pragma once
// A decoded raster: rows top to bottom, pixels left to right, channels in the layout's order,
// rows tightly packed, straight alpha. 16-bit samples are native-endian uint16_t, float samples
// are native float in 0..1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace ostl::images {

// The bytes of a raster come zeroed from calloc, which hands a large block over as the system's
// fresh pages, already zero: a raster that a decoder then fills is written once, not twice.
// Growing a raster's bytes in place leaves calloc's zeros as they are, so a raster is sized once
// (blank_picture) and never shrunk and grown again.
template <class T>
struct RasterAllocator {
  using value_type = T;
  RasterAllocator() = default;
  template <class U>
  RasterAllocator(const RasterAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  void construct(U*) noexcept {}  // value-initialised: calloc's zero is already there
  template <class U, class A, class... More>
  void construct(U* p, A&& a, More&&... more) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a), std::forward<More>(more)...);
  }
  template <class U>
  bool operator==(const RasterAllocator<U>&) const noexcept {
    return true;
  }
};
using RasterBytes = std::vector<std::uint8_t, RasterAllocator<std::uint8_t>>;
inline bool operator==(const RasterBytes& a, const std::vector<std::uint8_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

enum class PixelLayout : std::uint8_t {
  Grey8,
  GreyAlpha8,
  Rgb8,
  Rgba8,
  Grey16,
  GreyAlpha16,
  Rgb16,
  Rgba16,
  RgbF32,
  RgbaF32,
};

// The formats the codecs decode.
enum class PictureFormat : std::uint8_t { Png, Jpeg, Gif, WebP, Tiff, Tga, Bmp, Ico };

// Decoding refuses any raster larger than this, checked from the header before allocating.
inline constexpr std::uint64_t kPictureByteCeiling = 512ull * 1024 * 1024;
// The largest file opened as a picture, checked before reading: no picture within the ceiling
// needs more, the widest case being 16-bit samples that are decoded to 8 bits.
inline constexpr std::uint64_t kPictureFileCeiling = 2 * kPictureByteCeiling;

constexpr unsigned channel_count(PixelLayout l) {
  switch (l) {
    case PixelLayout::Grey8:
    case PixelLayout::Grey16: return 1;
    case PixelLayout::GreyAlpha8:
    case PixelLayout::GreyAlpha16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::RgbF32: return 3;
    default: return 4;
  }
}
constexpr unsigned sample_bytes(PixelLayout l) {
  switch (l) {
    case PixelLayout::Grey8:
    case PixelLayout::GreyAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return 1;
    case PixelLayout::RgbF32:
    case PixelLayout::RgbaF32: return 4;
    default: return 2;
  }
}
constexpr bool has_alpha(PixelLayout l) { return channel_count(l) == 2 || channel_count(l) == 4; }
constexpr unsigned pixel_bytes(PixelLayout l) { return channel_count(l) * sample_bytes(l); }

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  RasterBytes data;

  std::size_t row_bytes() const { return std::size_t{width} * pixel_bytes(layout); }
  std::size_t pixel_count() const { return std::size_t{width} * height; }

  template <class T>
  T* samples() { return reinterpret_cast<T*>(data.data()); }
  template <class T>
  const T* samples() const { return reinterpret_cast<const T*>(data.data()); }
};

// Bytes a width x height raster of `layout` takes, computed without overflow (saturates).
std::uint64_t raster_bytes(std::uint64_t width, std::uint64_t height, PixelLayout layout);

// A zero-filled picture; fails with a sentence when the raster would pass the ceiling or
// memory can't be had.
std::expected<Picture, std::string> make_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout);
// The same without the ceiling, for internal rasters whose size a caller already bounded.
Picture blank_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout);

}  // namespace ostl::images
