// The raster every reader decodes into: sized from the header, checked, reserved, then allocated.
#include "images/codec.hpp"

#include <new>

#include <fmt/format.h>

#include "images/pixel_budget.hpp"

namespace ostl::images {

CodecError setup_error(std::string t) { return {CodecStage::Setup, std::move(t)}; }
CodecError decode_error(std::string t) { return {CodecStage::Decode, std::move(t)}; }

std::expected<Picture, CodecError> allocate_raster(std::uint64_t w, std::uint64_t h, PixelLayout layout,
                                                   PixelScope* pixels) {
  // Limiting both sides to 32 bits first keeps w * h within 64 bits and makes the casts below
  // exact. This is a Setup error, so the dispatch may still try other codecs.
  if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return std::unexpected(setup_error("bad picture size"));
  const std::uint64_t bytes = raster_bytes(w, h, layout);
  // Above the ceiling the error is Fatal, a final answer that no other codec is asked to better.
  if (bytes > kPictureByteCeiling)
    return std::unexpected(CodecError{
        CodecStage::Fatal, fmt::format("This picture is too large to open ({} \u00d7 {} pixels; the limit is 512 MiB)", w, h)});
  reserve_pixels(pixels, bytes, w * h);
  // A failed allocation becomes an error result here instead of an exception passing through the
  // readers.
  try {
    return blank_picture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError{CodecStage::Fatal, "Not enough memory to open this picture"});
  }
}

}  // namespace ostl::images
