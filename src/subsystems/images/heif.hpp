#pragma once
// The system codec (libheif), tried when no reader of ours takes the file: HEIC, HEIF and AVIF.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "images/picture.hpp"

namespace ostl::images {
class PixelScope;
}

namespace ostl::images {

// The primary image, upright (libheif applies the file's rotation and mirror), as 8-bit RGBA.
std::expected<Picture, std::string> heif_decode(std::span<const std::uint8_t> bytes, PixelScope* pixels);

}  // namespace ostl::images
