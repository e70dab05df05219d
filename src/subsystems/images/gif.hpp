#pragma once
// The GIF reader: the first frame; more_frames when another image follows (the writer is in images.hpp).
#include <cstdint>
#include <span>

#include "images/codec.hpp"

namespace ostl::images {

DecodeResult decode_gif(std::span<const std::uint8_t> bytes, PixelScope* pixels);

}  // namespace ostl::images
