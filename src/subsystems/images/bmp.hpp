#pragma once
// Our BMP reader (the writer, encode_bmp, is declared in images.hpp).
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "images/codec.hpp"

namespace ostl::images {

// A BMP file (with its 14-byte file header).
std::expected<RasterHeader, std::string> bmp_header(std::span<const std::uint8_t> file);
std::expected<void, std::string> bmp_decode(std::span<const std::uint8_t> file, Picture& out);

}  // namespace ostl::images
