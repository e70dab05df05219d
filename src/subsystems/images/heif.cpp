// The system codec: libheif for HEIC, HEIF and AVIF.
#include "images/heif.hpp"

#include <cstring>

#include <fmt/format.h>
#include <libheif/heif.h>

#include "images/pixel_budget.hpp"

namespace ostl::images {

// Walks libheif's chain from context to primary handle to decoded image, each step checked before
// the next uses its result. The size declared by the handle is checked against the ceiling and
// reserved before any decoding, so an oversized file is refused early. The returned picture holds
// its own copy of the pixels, since libheif's buffers are released on return.
std::expected<Picture, std::string> heif_decode(std::span<const std::uint8_t> bytes, PixelScope* pixels) {
  heif_context* ctx = heif_context_alloc();
  if (!ctx) return std::unexpected(std::string("out of memory"));
  struct Ctx {
    heif_context* c;
    heif_image_handle* h = nullptr;
    heif_image* img = nullptr;
    // Runs on each return after the context exists; the image and handle stay null until their
    // step has filled them in.
    ~Ctx() {
      if (img) heif_image_release(img);
      if (h) heif_image_handle_release(h);
      heif_context_free(c);
    }
  } guard{ctx};
  // The context reads straight from the caller's bytes, which must stay alive until the guard
  // frees it.
  heif_error e = heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(std::string(e.message));
  e = heif_context_get_primary_image_handle(ctx, &guard.h);
  if (e.code != heif_error_Ok) return std::unexpected(std::string(e.message));
  const int w = heif_image_handle_get_width(guard.h), h = heif_image_handle_get_height(guard.h);
  if (w <= 0 || h <= 0) return std::unexpected(std::string("bad picture size"));
  if (raster_bytes(w, h, PixelLayout::Rgba8) > kPictureByteCeiling)
    return std::unexpected(fmt::format("the picture is too large ({} \u00d7 {} pixels)", w, h));
  reserve_pixels(pixels, raster_bytes(w, h, PixelLayout::Rgba8), std::uint64_t(w) * h);
  // libheif applies the file's rotation and mirror boxes itself.
  e = heif_decode_image(guard.h, &guard.img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(std::string(e.message));
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(guard.img, heif_channel_interleaved, &stride);
  // The copy uses the decoded image's own size, not the handle's.
  const int iw = heif_image_get_width(guard.img, heif_channel_interleaved);
  const int ih = heif_image_get_height(guard.img, heif_channel_interleaved);
  if (!plane || iw <= 0 || ih <= 0) return std::unexpected(std::string("no pixels"));
  Picture pic = blank_picture(iw, ih, PixelLayout::Rgba8);
  // Rows are copied singly because the decoder's stride may exceed the packed row: 10 pixels take
  // 40 bytes, but the stride could be 64.
  for (int y = 0; y < ih; ++y)
    std::memcpy(pic.data.data() + std::size_t(y) * pic.row_bytes(), plane + std::size_t(y) * stride, pic.row_bytes());
  return pic;
}

}  // namespace ostl::images
