// PNG: reading (with the APNG frame count and the eXIf orientation) and writing.
#include "images/png.hpp"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <png.h>

#include "images/exif.hpp"
#include "images/images.hpp"

namespace ostl::images {

namespace {

// Shared by the libpng callbacks as both I/O and error pointer, so it must outlive the read
// struct. pos doesn't exceed in.size().
struct PngState {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
  char message[256] = {};
  // Tells the error path whether a failure belongs to setup or to pixel decoding. It is volatile
  // because it changes after setjmp and is read after a longjmp, when an ordinary local could hold
  // a stale value.
  volatile bool header_done = false;
  bool more_frames = false;
};

void png_read_mem(png_structp png, png_bytep out, png_size_t len) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  // Comparing with the remaining length avoids an overflowing pos + len. png_error doesn't return,
  // so the copy below runs with enough input left.
  if (len > st->in.size() - st->pos) png_error(png, "Unexpected end of file");
  std::memcpy(out, st->in.data() + st->pos, len);
  st->pos += len;
}
// libpng requires that an error handler doesn't return. The text is copied, cut to fit the buffer,
// before the jump back to the setjmp in decode_png.
void png_error_fn(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof st->message, "%s", msg);
  png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

}  // namespace

// Reads the header, asks libpng to normalise the pixels to a supported layout, then decodes
// straight into the picture. The orientation is returned with the pixels and not applied to them.
DecodeResult decode_png(std::span<const std::uint8_t> bytes) {
  PngState st;
  st.in = bytes;
  // These objects are declared before setjmp, so a jump back there doesn't leave their scope and
  // they are still destroyed on return.
  Picture pic;
  std::vector<png_bytep> rows;
  std::optional<CodecError> early;
  volatile unsigned orientation = 1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, png_error_fn, png_warning_fn);
  if (!png) return std::unexpected(setup_error("out of memory"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(setup_error("out of memory"));
  }
  // libpng errors raised from here on land in this branch, which frees both structs before
  // returning.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (!st.header_done) return std::unexpected(setup_error(st.message));
    return std::unexpected(decode_error(st.message));
  }
  png_set_read_fn(png, &st, png_read_mem);
  // libpng doesn't know APNG: its animation chunk is kept as an unknown one and only counted.
  static constexpr png_byte kAnimationChunk[] = {'a', 'c', 'T', 'L', '\0'};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kAnimationChunk, 1);
  // Raises the side limits to the largest value PNG allows, leaving allocate_raster to refuse a
  // raster on size. Memory for a single chunk is capped separately at 64 MiB.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  {
    png_unknown_chunkp chunks = nullptr;
    const int n = png_get_unknown_chunks(png, info, &chunks);
    // The chunk starts with a big-endian frame count, so its size is checked before four bytes are
    // read. A count of 1 is a still picture.
    for (int i = 0; i < n; ++i)
      if (std::memcmp(chunks[i].name, "acTL", 4) == 0 && chunks[i].size >= 4 &&
          png_get_uint_32(chunks[i].data) > 1)
        st.more_frames = true;
  }
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info), colour = png_get_color_type(png, info);
  // Together these steps leave 8- or 16-bit samples in one to four channels. A 4-bit palette
  // picture with transparency becomes Rgba8, and 1-bit grey becomes Grey8.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // PNG stores the high byte first, and the swap gives the low-byte-first order of a little-endian
  // host.
  if (depth == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  // Makes the getters below report the format after the transformations. The layout has to be
  // chosen from that, not from the stored depth and colour type.
  png_read_update_info(png, info);
  const int out_channels = png_get_channels(png, info);
  const bool wide = png_get_bit_depth(png, info) == 16;
  static constexpr PixelLayout k8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8, PixelLayout::Rgba8};
  static constexpr PixelLayout k16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                        PixelLayout::Rgba16};
  if (out_channels < 1 || out_channels > 4) png_error(png, "Unsupported channel count");
  {
    auto made = allocate_raster(w, h, (wide ? k16 : k8)[out_channels - 1]);
    if (!made) early = made.error();
    else pic = std::move(*made);
  }
  // The result of the allocation has left its inner block by now, so no later jump can skip its
  // destructor.
  if (early) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(*early);
  }
  st.header_done = true;
  // libpng takes one pointer per row because an interlaced picture visits the same rows in several
  // passes.
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pic.data.data() + std::size_t{y} * pic.row_bytes();
  png_read_image(png, rows.data());
  // An eXIf chunk may come after the pixel data, so the file is read to its end before the chunk
  // is asked for.
  png_read_end(png, info);
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  std::vector<std::uint8_t> exif_copy;
  // The EXIF bytes belong to info and vanish when it is destroyed, hence the copy.
  if (png_get_eXIf_1(png, info, &exif_len, &exif) && exif && exif_len) exif_copy.assign(exif, exif + exif_len);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!exif_copy.empty()) {
    auto o = exif_orientation(exif_copy);
    // EXIF data whose orientation can't be worked out fails the whole decode, even though the
    // pixels were read.
    if (!o) return std::unexpected(CodecError{CodecStage::Orientation, o.error()});
    orientation = *o;
  }
  return Decoded{std::move(pic), static_cast<unsigned>(orientation), st.more_frames};
}

namespace {

struct PngOut {
  std::string bytes;
  char message[256] = {};
};
void png_write_mem(png_structp png, png_bytep data, png_size_t len) {
  static_cast<PngOut*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), len);
}
void png_flush_mem(png_structp) {}
void png_write_error(png_structp png, png_const_charp msg) {
  std::snprintf(static_cast<PngOut*>(png_get_error_ptr(png))->message, 256, "%s", msg);
  png_longjmp(png, 1);
}
void png_write_warning(png_structp, png_const_charp) {}

}  // namespace

// Writes through callbacks into a string held by out. Floating-point layouts and empty pictures
// are refused before any libpng object exists.
std::expected<std::string, std::string> encode_png(const Picture& p) {
  if (sample_bytes(p.layout) == 4) return std::unexpected(std::string("PNG can't hold floating-point samples"));
  if (!p.width || !p.height) return std::unexpected(std::string("The picture is empty"));
  PngOut out;
  // The colour of a fully transparent pixel can't be seen, but it costs bytes (a resize leaves
  // blended colours there): rows holding such pixels are written from a copy in which they are
  // all transparent white, the colour the program's own canvases use.
  const unsigned channels = channel_count(p.layout), sample = sample_bytes(p.layout);
  const bool alpha = channels == 2 || channels == 4;
  std::vector<std::uint8_t> clean_row(alpha ? p.row_bytes() : 0);
  auto row_to_write = [&](std::uint32_t y) -> png_const_bytep {
    const std::uint8_t* row = p.data.data() + std::size_t{y} * p.row_bytes();
    if (!alpha) return row;
    const std::size_t px = std::size_t{channels} * sample, colour = px - sample;
    bool copied = false;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* a = row + x * px + colour;
      // A 16-bit alpha is zero only if both its bytes are: 0x0100 has one zero byte but isn't
      // fully transparent.
      if (a[0] != 0 || (sample == 2 && a[1] != 0)) continue;
      // The row is copied at its first transparent pixel, so rows without one are written straight
      // from the picture.
      if (!copied) {
        std::memcpy(clean_row.data(), row, clean_row.size());
        copied = true;
      }
      // Bytes of 0xFF mean white at 8 and at 16 bits. The alpha bytes after the colour keep their
      // zero.
      std::memset(clean_row.data() + x * px, 0xFF, colour);
    }
    // The copy is reused from row to row, so the pointer is good until the next call;
    // png_write_row is finished with it by then.
    return copied ? clean_row.data() : row;
  };
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, png_write_error, png_write_warning);
  if (!png) return std::unexpected(std::string("out of memory"));
  png_infop info = png_create_info_struct(png);
  // Serves two failures: info couldn't be created, which leaves the message empty, or a later
  // libpng call jumped back with a message.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(std::string(out.message[0] ? out.message : "out of memory"));
  }
  png_set_write_fn(png, &out, png_write_mem, png_flush_mem);
  static constexpr int kColour[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, p.width, p.height, sample_bytes(p.layout) * 8, kColour[channel_count(p.layout) - 1],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 2: within a few per cent of ImageMagick's default (level 7) in about a third of its
  // time; level 1 is 5 to 40 per cent larger, and levels 3 to 6 cost much more time for little.
  png_set_compression_level(png, 2);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  // Samples are in host order in memory, while PNG wants the high byte first. libpng expects this
  // transformation to be set after the header is written.
  if (sample_bytes(p.layout) == 2) png_set_swap(png);
  for (std::uint32_t y = 0; y < p.height; ++y) png_write_row(png, row_to_write(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(out.bytes);
}

}  // namespace ostl::images
