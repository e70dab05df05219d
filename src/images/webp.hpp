#pragma once
// The WebP reader: frame 0 of an animation (the lossless writers are in images.hpp).
#include <cstdint>
#include <span>

#include "images/codec.hpp"

namespace ostl::images {

DecodeResult decode_webp(std::span<const std::uint8_t> bytes);

}  // namespace ostl::images
