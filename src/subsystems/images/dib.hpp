#pragma once
// The device-independent bitmap inside BMP files and icons: its header and its pixels.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "images/picture.hpp"

namespace ostl::images {

// The fields of a DIB header that the pixel reader needs.
struct Dib {
  std::uint32_t header_size = 0;
  std::int64_t width = 0, height = 0;  // height as stored (negative: top-down)
  std::uint16_t bpp = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours = 0;
  std::uint32_t masks[4] = {};  // r g b a
  bool bitfields = false;
};

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// The header at the start of `d` (core, info or later versions).
std::expected<Dib, std::string> read_dib(std::span<const std::uint8_t> d);

// Reads the pixels of a DIB whose header is `h` into an Rgba8 or Rgb8 picture; rows of `rows`
// lines start at `pixels`. `palette` holds 4-byte (or 3-byte for core headers) entries.
std::expected<void, std::string> read_dib_pixels(const Dib& h, std::span<const std::uint8_t> palette,
                                                 unsigned entry, std::span<const std::uint8_t> pixels,
                                                 std::uint32_t rows, Picture& out);

// Expands RLE8 or RLE4 data into uncompressed 8-bit rows (stride rounded to 4 bytes, bottom-up as
// stored). Pixels the stream skips over (delta and early end codes) keep palette index 0.
std::expected<std::vector<std::uint8_t>, std::string> expand_rle(const Dib& h, std::span<const std::uint8_t> src,
                                                                std::uint32_t rows);

}  // namespace ostl::images
