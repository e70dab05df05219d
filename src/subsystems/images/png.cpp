// PNG: reading (with the APNG frame count and the eXIf orientation) through libpng, and writing.
#include "images/png.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <libdeflate.h>
#include <png.h>

#include "images/exif.hpp"
#include "images/images.hpp"

namespace ostl::images {

namespace {

struct PngState {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
  char message[256] = {};
  volatile bool header_done = false;
  bool more_frames = false;
};

void png_read_mem(png_structp png, png_bytep out, png_size_t len) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  if (len > st->in.size() - st->pos) png_error(png, "Unexpected end of file");
  std::memcpy(out, st->in.data() + st->pos, len);
  st->pos += len;
}
void png_error_fn(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof st->message, "%s", msg);
  png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

}  // namespace

DecodeResult decode_png(std::span<const std::uint8_t> bytes, PixelScope* pixels) {
  PngState st;
  st.in = bytes;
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
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (!st.header_done) return std::unexpected(setup_error(st.message));
    return std::unexpected(decode_error(st.message));
  }
  png_set_read_fn(png, &st, png_read_mem);
  // libpng doesn't know APNG: its animation chunk is kept as an unknown one and only counted.
  static constexpr png_byte kAnimationChunk[] = {'a', 'c', 'T', 'L', '\0'};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kAnimationChunk, 1);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  {
    png_unknown_chunkp chunks = nullptr;
    const int n = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < n; ++i)
      if (std::memcmp(chunks[i].name, "acTL", 4) == 0 && chunks[i].size >= 4 &&
          png_get_uint_32(chunks[i].data) > 1)
        st.more_frames = true;
  }
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info), colour = png_get_color_type(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int out_channels = png_get_channels(png, info);
  const bool wide = png_get_bit_depth(png, info) == 16;
  static constexpr PixelLayout k8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8, PixelLayout::Rgba8};
  static constexpr PixelLayout k16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                        PixelLayout::Rgba16};
  if (out_channels < 1 || out_channels > 4) png_error(png, "Unsupported channel count");
  {
    auto made = allocate_raster(w, h, (wide ? k16 : k8)[out_channels - 1], pixels);
    if (!made) early = made.error();
    else pic = std::move(*made);
  }
  if (early) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(*early);
  }
  st.header_done = true;
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pic.data.data() + std::size_t{y} * pic.row_bytes();
  png_read_image(png, rows.data());
  png_read_end(png, info);
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  std::vector<std::uint8_t> exif_copy;
  if (png_get_eXIf_1(png, info, &exif_len, &exif) && exif && exif_len) exif_copy.assign(exif, exif + exif_len);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!exif_copy.empty()) {
    auto o = exif_orientation(exif_copy);
    if (!o) return std::unexpected(CodecError{CodecStage::Orientation, o.error()});
    orientation = *o;
  }
  return Decoded{std::move(pic), static_cast<unsigned>(orientation), st.more_frames};
}

namespace {

// The writer filters each row and deflates the whole picture at once with libdeflate. Measured on
// photos and on pictures with transparency, its level 7 writes files smaller than zlib's level 7
// with adaptive filters, where level 6 left the pictures with transparency larger; level 8 took
// 40 % longer for under 1 % less.
constexpr int kDeflateLevel = 7;
// IDAT chunks of this much at most: any size up to 2^31 - 1 is valid, smaller ones keep
// readers' buffers small.
constexpr std::size_t kIdatChunk = std::size_t(1) << 20;

void put_be32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, const char (&type)[5], const std::uint8_t* data, std::size_t len) {
  put_be32(out, static_cast<std::uint32_t>(len));
  const std::size_t at = out.size();
  out.append(type, 4);
  if (len) out.append(reinterpret_cast<const char*>(data), len);
  put_be32(out, libdeflate_crc32(0, out.data() + at, len + 4));
}

inline unsigned cost(std::uint8_t v) {
  const int s = static_cast<std::int8_t>(v);
  return static_cast<unsigned>(s < 0 ? -s : s);
}

inline std::uint8_t paeth(int a, int b, int c) {
  const int p = b - c, q = a - c;
  const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = (p + q) < 0 ? -(p + q) : (p + q);
  const int near = pb < pa ? b : a;
  return static_cast<std::uint8_t>(pc < (pb < pa ? pb : pa) ? c : near);
}

// Writes row `r` (with `up` the row above it, zeros for the first) filtered to `out`: the
// filter's type byte, then the bytes. The filter is the one whose bytes, read as signed, add up
// to the least magnitude, the usual adaptive choice. Encoding reads only unfiltered bytes, so
// each filter is one pass that the compiler vectorises; `work` holds four rows.
void filter_row(const std::uint8_t* r, const std::uint8_t* up, std::size_t n, std::size_t bpp, std::uint8_t* out,
                std::uint8_t* work) {
  std::uint8_t* const sub = work;
  std::uint8_t* const above = work + n;
  std::uint8_t* const avg = work + 2 * n;
  std::uint8_t* const pae = work + 3 * n;
  const std::size_t head = bpp < n ? bpp : n;
  for (std::size_t x = 0; x < head; ++x) {
    sub[x] = r[x];
    above[x] = static_cast<std::uint8_t>(r[x] - up[x]);
    avg[x] = static_cast<std::uint8_t>(r[x] - (up[x] >> 1));
    pae[x] = static_cast<std::uint8_t>(r[x] - up[x]);
  }
  for (std::size_t x = head; x < n; ++x) {
    const int a = r[x - bpp], b = up[x], c = up[x - bpp];
    sub[x] = static_cast<std::uint8_t>(r[x] - a);
    above[x] = static_cast<std::uint8_t>(r[x] - b);
    avg[x] = static_cast<std::uint8_t>(r[x] - ((a + b) >> 1));
    pae[x] = static_cast<std::uint8_t>(r[x] - paeth(a, b, c));
  }
  unsigned s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  for (std::size_t x = 0; x < n; ++x) {
    s0 += cost(r[x]);
    s1 += cost(sub[x]);
    s2 += cost(above[x]);
    s3 += cost(avg[x]);
    s4 += cost(pae[x]);
  }
  const unsigned sums[5] = {s0, s1, s2, s3, s4};
  unsigned best = 0;
  for (unsigned f = 1; f < 5; ++f) {
    if (sums[f] < sums[best]) best = f;
  }
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, best == 0 ? r : work + (best - 1) * n, n);
}

}  // namespace

std::expected<std::string, std::string> encode_png(const Picture& p) {
  if (sample_bytes(p.layout) == 4) return std::unexpected(std::string("PNG can't hold floating-point samples"));
  if (!p.width || !p.height) return std::unexpected(std::string("The picture is empty"));
  if (p.width > 0x7fffffffu || p.height > 0x7fffffffu) return std::unexpected(std::string("The picture is too large"));
  const unsigned channels = channel_count(p.layout), sample = sample_bytes(p.layout);
  const bool alpha = channels == 2 || channels == 4;
  const std::size_t n = p.row_bytes(), bpp = std::size_t{channels} * sample;
  // The filtered rows, each behind its filter byte: what the IDAT chunks deflate.
  std::vector<std::uint8_t> filtered;
  std::vector<std::uint8_t> rows(2 * n), work(4 * n);
  try {
    filtered.resize((n + 1) * p.height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  std::uint8_t* prev = rows.data();
  std::uint8_t* cur = rows.data() + n;
  std::memset(prev, 0, n);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* src = p.data.data() + std::size_t{y} * n;
    std::memcpy(cur, src, n);
    // The colour of a fully transparent pixel can't be seen, but it costs bytes (a resize
    // leaves blended colours there): such pixels are written as transparent white, the colour
    // the program's own canvases use.
    if (alpha) {
      const std::size_t colour = bpp - sample;
      for (std::uint32_t x = 0; x < p.width; ++x) {
        std::uint8_t* px = cur + x * bpp;
        if (px[colour] == 0 && (sample == 1 || px[colour + 1] == 0)) std::memset(px, 0xFF, colour);
      }
    }
    // PNG's samples are big-endian; the picture's are this machine's.
    if (sample == 2) {
      for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(cur[i], cur[i + 1]);
    }
    filter_row(cur, prev, n, bpp, filtered.data() + std::size_t{y} * (n + 1), work.data());
    std::swap(prev, cur);
  }
  rows = {};
  work = {};

  libdeflate_compressor* z = libdeflate_alloc_compressor(kDeflateLevel);
  if (!z) return std::unexpected(std::string("out of memory"));
  std::string out;
  std::vector<std::uint8_t> packed;
  try {
    packed.resize(libdeflate_zlib_compress_bound(z, filtered.size()));
  } catch (const std::bad_alloc&) {
    libdeflate_free_compressor(z);
    return std::unexpected(std::string("out of memory"));
  }
  const std::size_t packed_size =
      libdeflate_zlib_compress(z, filtered.data(), filtered.size(), packed.data(), packed.size());
  libdeflate_free_compressor(z);
  filtered = {};
  if (packed_size == 0) return std::unexpected(std::string("The picture could not be compressed"));

  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr std::uint8_t kColour[] = {0, 4, 2, 6};  // grey, grey + alpha, RGB, RGBA
  out.reserve(sizeof kSignature + 25 + packed_size + (packed_size / kIdatChunk + 1) * 12 + 12);
  out.append(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  std::uint8_t header[13] = {};
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(p.width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(p.height >> (24 - 8 * i));
  }
  header[8] = static_cast<std::uint8_t>(sample * 8);
  header[9] = kColour[channels - 1];
  // header[10..12]: deflate, adaptive filtering, no interlace: all 0.
  put_chunk(out, "IHDR", header, sizeof header);
  for (std::size_t at = 0; at < packed_size; at += kIdatChunk) {
    put_chunk(out, "IDAT", packed.data() + at, std::min(kIdatChunk, packed_size - at));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace ostl::images
