#pragma once
// The TIFF reader: the first page; more_frames when further pages follow (the writer is in images.hpp).
#include <cstdint>
#include <span>

#include "images/codec.hpp"

namespace ostl::images {

DecodeResult decode_tiff(std::span<const std::uint8_t> bytes, PixelScope* pixels);

}  // namespace ostl::images
