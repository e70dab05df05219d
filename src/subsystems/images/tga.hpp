#pragma once
// Our TGA reader (the writer, encode_tga, is declared in images.hpp).
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "images/codec.hpp"

namespace ostl::images {

std::expected<RasterHeader, std::string> tga_header(std::span<const std::uint8_t> file);
std::expected<void, std::string> tga_decode(std::span<const std::uint8_t> file, Picture& out);

}  // namespace ostl::images
