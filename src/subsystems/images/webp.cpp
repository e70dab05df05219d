// WebP: reading (frame 0 of an animation, the EXIF chunk) and lossless writing.
#include "images/webp.hpp"

#include <cstring>

#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include "images/exif.hpp"
#include "images/images.hpp"

namespace ostl::images {

DecodeResult decode_webp(std::span<const std::uint8_t> bytes, PixelScope* pixels) {
  WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return std::unexpected(setup_error("Not a valid WebP file"));
  struct DemuxCloser {
    WebPDemuxer* d;
    ~DemuxCloser() { WebPDemuxDelete(d); }
  } dc{demux};
  const std::uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
  unsigned orientation = 1;
  if (flags & EXIF_FLAG) {
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
      auto o = exif_orientation({chunk.chunk.bytes, chunk.chunk.size});
      WebPDemuxReleaseChunkIterator(&chunk);
      if (!o) return std::unexpected(CodecError{CodecStage::Orientation, o.error()});
      orientation = *o;
    }
  }
  if (flags & ANIMATION_FLAG) {
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return std::unexpected(setup_error("WebP version mismatch"));
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    auto pic = allocate_raster(cw, ch, PixelLayout::Rgba8, pixels);
    if (!pic) return std::unexpected(pic.error());
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
    if (!dec) return std::unexpected(setup_error("Couldn't read the WebP animation"));
    std::uint8_t* frame = nullptr;
    int ts = 0;
    const bool ok = WebPAnimDecoderGetNext(dec, &frame, &ts) && frame;
    if (ok) std::memcpy(pic->data.data(), frame, pic->data.size());
    WebPAnimDecoderDelete(dec);
    if (!ok) return std::unexpected(decode_error("Couldn't decode the first WebP frame"));
    return Decoded{std::move(*pic), orientation, WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT) > 1};
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(setup_error("Not a valid WebP file"));
  auto pic = allocate_raster(features.width, features.height, features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8, pixels);
  if (!pic) return std::unexpected(pic.error());
  // Straight into our raster; a lossy picture's filtering runs on a second thread.
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected(setup_error("WebP version mismatch"));
  config.options.use_threads = 1;
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pic->data.data();
  config.output.u.RGBA.stride = static_cast<int>(pic->row_bytes());
  config.output.u.RGBA.size = pic->data.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(decode_error("The WebP data is damaged"));
  return Decoded{std::move(*pic), orientation};
}

float webp_lossless_effort(const std::uint32_t* argb, std::uint32_t width, std::uint32_t height, std::size_t stride) {
  // Every fourth row, each pixel against the one to its left and the one above.
  std::uint64_t repeats = 0, seen = 0;
  for (std::uint32_t y = 1; y < height; y += 4) {
    const std::uint32_t* row = argb + y * stride;
    const std::uint32_t* above = row - stride;
    for (std::uint32_t x = 1; x < width; ++x) repeats += row[x] == row[x - 1] || row[x] == above[x];
    seen += width - 1;
  }
  return seen && repeats * 10 < seen ? 20.0f : 30.0f;
}

namespace {

// Imports Rgb8 or Rgba8 pixels into the encoder's own ARGB picture; `release`, when given, is
// freed right after the import, so the encoder's buffers never sit beside our raster too.
std::expected<std::string, std::string> webp_lossless(const Picture& picture, Picture* release) {
  if (picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION || !picture.width || !picture.height)
    return std::unexpected(fmt::format("WebP pictures are at most {} pixels a side", WEBP_MAX_DIMENSION));
  WebPConfig config;
  // Method 3: as small as ImageMagick's default (method 4) in under half its time; methods 0 to 2
  // are 20 to 70 per cent larger. The colour under fully transparent pixels isn't kept (it can't
  // be seen), as ImageMagick and cwebp do by default.
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 3))
    return std::unexpected(std::string("The WebP encoder's version doesn't match"));
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return std::unexpected(std::string("The WebP encoder's version doesn't match"));
  pic.use_argb = 1;
  pic.width = static_cast<int>(picture.width);
  pic.height = static_cast<int>(picture.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const int stride = static_cast<int>(picture.row_bytes());
  bool ok = picture.layout == PixelLayout::Rgb8 ? WebPPictureImportRGB(&pic, picture.data.data(), stride)
                                                : WebPPictureImportRGBA(&pic, picture.data.data(), stride);
  if (release) *release = Picture{};
  if (ok) {
    // Judged on the encoder's copy: our raster may be gone by now.
    const auto width = static_cast<std::uint32_t>(pic.width), height = static_cast<std::uint32_t>(pic.height);
    config.quality = webp_lossless_effort(pic.argb, width, height, static_cast<std::size_t>(pic.argb_stride));
  }
  ok = ok && WebPEncode(&config, &pic);
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return std::unexpected(fmt::format("The WebP encoder failed (error {})", code));
  }
  std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  return bytes;
}

}  // namespace

std::expected<std::string, std::string> encode_webp_lossless(const Picture& picture) {
  if (picture.layout != PixelLayout::Rgba8) return std::unexpected(std::string("WebP needs 8-bit RGBA pixels"));
  return webp_lossless(picture, nullptr);
}

std::expected<std::string, std::string> encode_webp_lossless_taking(Picture picture) {
  if (picture.layout != PixelLayout::Rgb8 && picture.layout != PixelLayout::Rgba8) picture = to_rgba8(picture);
  return webp_lossless(picture, &picture);
}

}  // namespace ostl::images
