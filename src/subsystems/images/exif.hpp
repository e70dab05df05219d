#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace ostl::images {

// The EXIF orientation (tag 274) of a TIFF-structured EXIF block (with or without the
// "Exif\0\0" prefix); 1 without one. Error: the parser's text.
std::expected<unsigned, std::string> exif_orientation(std::span<const std::uint8_t> exif);

}  // namespace ostl::images
