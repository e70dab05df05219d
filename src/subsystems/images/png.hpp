#pragma once
// The PNG reader (the writer, encode_png, is declared in images.hpp).
#include <cstdint>
#include <span>

#include "images/codec.hpp"

namespace ostl::images {

DecodeResult decode_png(std::span<const std::uint8_t> bytes, PixelScope* pixels);

}  // namespace ostl::images
