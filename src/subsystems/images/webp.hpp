#pragma once
// The WebP reader: frame 0 of an animation (the lossless writers are in images.hpp).
#include <cstddef>
#include <cstdint>
#include <span>

#include "images/codec.hpp"

namespace ostl::images {

DecodeResult decode_webp(std::span<const std::uint8_t> bytes, PixelScope* pixels);

// The lossless encoder's effort (its quality setting) for these ARGB rows. Where under a tenth of
// the pixels repeat their left or upper neighbour (a noisy photo), the encoder's long search for
// earlier matches finds next to nothing: 20 skips it, for the same size within 0.2 per cent in
// two thirds to nine tenths of the time. Elsewhere (drawings, smooth photos) that search makes
// the file up to 40 per cent smaller, and the effort stays 30.
float webp_lossless_effort(const std::uint32_t* argb, std::uint32_t width, std::uint32_t height, std::size_t stride);

}  // namespace ostl::images
