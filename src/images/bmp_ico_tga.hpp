#pragma once
// Our own BMP, icon and TGA readers (the writers are declared in images.hpp).
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "images/picture.hpp"

namespace ostl::images {

struct RasterHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
};

// A BMP file (with its 14-byte file header).
std::expected<RasterHeader, std::string> bmp_header(std::span<const std::uint8_t> file);
std::expected<void, std::string> bmp_decode(std::span<const std::uint8_t> file, Picture& out);

// The icon's largest image: PNG bytes, or a DIB (height doubled, AND mask after the pixels).
struct IcoEntry {
  std::span<const std::uint8_t> data;
  bool png = false;
};
std::expected<IcoEntry, std::string> ico_pick(std::span<const std::uint8_t> file);
std::expected<RasterHeader, std::string> ico_dib_header(std::span<const std::uint8_t> dib);
std::expected<void, std::string> ico_dib_decode(std::span<const std::uint8_t> dib, Picture& out);

std::expected<RasterHeader, std::string> tga_header(std::span<const std::uint8_t> file);
std::expected<void, std::string> tga_decode(std::span<const std::uint8_t> file, Picture& out);

}  // namespace ostl::images
