#pragma once
// What each reader of the codec path hands back to the dispatch, and the raster it decodes into.
#include <cstdint>
#include <expected>
#include <string>

#include "images/picture.hpp"

namespace ostl::images {

class PixelScope;

// Where a reader stopped. At Setup the file isn't one it can start on, and the dispatch tries the
// system codecs next; the other stages are the file's final answer.
enum class CodecStage { Setup, Orientation, Decode, Fatal };
struct CodecError {
  CodecStage stage;
  std::string text;
};
struct Decoded {
  Picture picture;
  unsigned orientation = 1;
  bool more_frames = false;
  // The stored (not yet oriented) size of the whole picture when it was decoded at a reduced scale.
  std::uint32_t full_width = 0, full_height = 0;
};
using DecodeResult = std::expected<Decoded, CodecError>;

// What our own readers (BMP, icon, TGA) learn from a header, before the raster is allocated.
struct RasterHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
};

CodecError setup_error(std::string text);
CodecError decode_error(std::string text);

// The ceiling check and the reservation against `pixels` (none: nothing counted), from the
// header's size, before allocating.
std::expected<Picture, CodecError> allocate_raster(std::uint64_t width, std::uint64_t height, PixelLayout layout,
                                                   PixelScope* pixels);

}  // namespace ostl::images
