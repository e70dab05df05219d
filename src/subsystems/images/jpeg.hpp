#pragma once
// The JPEG reader (the writer, encode_jpeg, is declared in images.hpp).
#include <cstdint>
#include <span>

#include "images/codec.hpp"
#include "images/images.hpp"

namespace ostl::images {

// `shrink`, when given, lets a picture that will be shrunk be decoded at a reduced scale (see
// ShrinkTarget).
DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const ShrinkTarget* shrink, PixelScope* pixels);

}  // namespace ostl::images
