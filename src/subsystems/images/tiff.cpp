// TIFF: reading (direct rows where the layout allows, else libtiff's RGBA reader) and
// uncompressed writing.
#include "images/tiff.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <tiffio.h>

#include "images/images.hpp"

namespace ostl::images {

namespace {

// The reading callbacks get this object back as their thandle_t, so it has to outlive the TIFF
// handle. `in` only views the caller's bytes, and `message` holds the first error libtiff reports.
struct TiffMem {
  std::span<const std::uint8_t> in;
  toff_t pos = 0;
  std::string message;
};
// Copies no more than what is left: with 10 bytes, `pos` 8 and `n` 4 it copies 2 and returns 2.
// The test for a position at or past the end comes first because the unsigned subtraction below it
// would wrap.
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (n < 0 || m->pos >= m->in.size()) return 0;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->in.size() - m->pos);
  std::memcpy(buf, m->in.data() + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
// Nothing is clamped: a position past the end is stored as it is, and tiff_read then answers 0.
// toff_t is unsigned, so a step back works by wrapping: from 10, an offset of -4 lands on 6.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->in.size();
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMem*>(h)->in.size(); }
// The bytes are already in memory, so libtiff reads them as a mapping (its read-through path
// refuses some valid uncompressed tiles).
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<TiffMem*>(h);
  *base = const_cast<std::uint8_t*>(m->in.data());
  *size = m->in.size();
  return 1;
}
// The mapping is the caller's own memory, so there is nothing to release.
void tiff_unmap(thandle_t, void*, toff_t) {}
// Keeps only the first message, cut to 511 characters, so later errors that follow from it don't
// hide the cause. Returning 1 tells libtiff the error is dealt with and its global handler isn't
// needed.
int tiff_error(TIFF*, void* user, const char*, const char* fmt_, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt_, ap);
  auto* m = static_cast<TiffMem*>(user);
  if (m->message.empty()) m->message = buf;
  return 1;
}
// Warnings stop here: they never reach `message`, so they can't turn up as the reason for a
// failure.
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A half-precision float (IEEE 754 binary16) as a float.
float half_to_float(std::uint16_t h) {
  const int sign = (h >> 15) ? -1 : 1;
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  // Exponent 0 means zero or a subnormal, which has no implied leading bit: mantissa 1 gives
  // 2^-24.
  if (exponent == 0) return static_cast<float>(sign) * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31) return mantissa ? std::numeric_limits<float>::quiet_NaN()
                                      : static_cast<float>(sign) * std::numeric_limits<float>::infinity();
  // Adding 1024 restores the implied leading bit, and 25 is the bias of 15 plus the 10 mantissa
  // bits. 0x3C00 has exponent 15 and mantissa 0, so it gives 1024 * 2^-10 = 1.
  return static_cast<float>(sign) * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// Sample `i` of a row of floats of `bytes` each (libtiff has already put them in host order),
// held to the 0..1 of float pictures; what isn't a number is 0.
float float_sample(const std::uint8_t* row, std::size_t i, unsigned bytes) {
  // A double holds all three widths exactly. The samples are copied out with memcpy because a byte
  // buffer promises no alignment for them.
  double v = 0;
  if (bytes == 2) {
    std::uint16_t h;
    std::memcpy(&h, row + i * 2, 2);
    v = half_to_float(h);
  } else if (bytes == 4) {
    float f;
    std::memcpy(&f, row + i * 4, 4);
    v = f;
  } else {
    std::memcpy(&v, row + i * 8, 8);
  }
  // Written as a negated test so that NaN, which fails every comparison, also ends up as 0.
  // Infinity passes it and is held to 1 below.
  if (!(v > 0)) return 0.0f;
  return v < 1 ? static_cast<float>(v) : 1.0f;
}

// Floating-point samples (16, 32 or 64 bits; grey or RGB, with or without alpha, in strips or
// tiles, interleaved or in planes), which libtiff's RGBA reader refuses: read as they are stored
// into RgbF32 or RgbaF32, grey spread over the three colours.
DecodeResult decode_float_tiff(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint16_t bps, std::uint16_t spp,
                               std::uint16_t planar, bool grey, bool alpha,
                               const std::function<CodecError(std::string_view)>& err, PixelScope* pixels) {
  const unsigned bytes = bps / 8u;
  const unsigned colours = grey ? 1 : 3;
  auto pic = allocate_raster(w, h, alpha ? PixelLayout::RgbaF32 : PixelLayout::RgbF32, pixels);
  if (!pic) return std::unexpected(pic.error());
  const unsigned out_ch = alpha ? 4 : 3;
  float* out = pic->samples<float>();
  // Puts sample `c` (colour channel or alpha) of pixel (x, y).
  auto put = [&](std::uint32_t x, std::uint32_t y, unsigned c, float v) {
    // Widened to size_t before multiplying, so a large picture doesn't wrap at 32 bits. With w 10
    // and four channels, pixel (2, 1) starts at float 48.
    float* px = out + (std::size_t{y} * w + x) * out_ch;
    // `colours` is also the index of the alpha sample: 1 for grey with alpha, 3 for RGBA. In a
    // grey picture sample 0 therefore fills three floats and sample 1 goes to px[3].
    if (c < colours) {
      if (grey) px[0] = px[1] = px[2] = v;
      else px[c] = v;
    } else if (c == colours && alpha) {
      px[3] = v;
    }
  };
  // Interleaved RGBA is one plane with four samples per pixel; in planes it is four passes with
  // one sample per pixel. The channel handed to `put` is `k` in the first case and `plane` in the
  // second.
  const bool separate = planar == PLANARCONFIG_SEPARATE;
  const unsigned planes = separate ? spp : 1;
  const unsigned per_pixel = separate ? 1 : spp;
  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (!tw || !th) return std::unexpected(err("Unexpected tile size"));
    const std::uint64_t tile_bytes = static_cast<std::uint64_t>(TIFFTileSize64(tif));
    // The loops below index the buffer by this formula, so libtiff's own tile size has to agree
    // with it exactly. The product is taken in 64 bits, and the ceiling is checked before the
    // buffer is allocated.
    if (tile_bytes != std::uint64_t{tw} * th * per_pixel * bytes || tile_bytes > kPictureByteCeiling)
      return std::unexpected(err("Unexpected tile size"));
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_bytes));
    for (unsigned plane = 0; plane < planes; ++plane)
      for (std::uint32_t ty = 0; ty < h; ty += th)
        for (std::uint32_t tx = 0; tx < w; tx += tw) {
          if (TIFFReadTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0)
            return std::unexpected(err("Couldn't read a tile"));
          // Tiles at the right and bottom edges are stored full size, so the loops stop at the
          // picture while the buffer keeps its stride of `tw`. With w 100 and tw 64, the second
          // tile yields x 64 to 99 and its last 28 columns are skipped.
          for (std::uint32_t y = ty; y < std::min(h, ty + th); ++y)
            for (std::uint32_t x = tx; x < std::min(w, tx + tw); ++x)
              for (unsigned k = 0; k < per_pixel; ++k)
                put(x, y, separate ? plane : k,
                    float_sample(tile.data(), (std::size_t{y - ty} * tw + (x - tx)) * per_pixel + k, bytes));
        }
    // Orientation 1 and no further frames are placeholders here; decode_tiff fills in both.
    return Decoded{std::move(*pic), 1, false};
  }
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(TIFFScanlineSize64(tif));
  // As with tiles, a row must be exactly as long as the indexing below assumes.
  if (row_bytes != std::uint64_t{w} * per_pixel * bytes) return std::unexpected(err("Unexpected row size"));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(row_bytes));
  // Planes are the outer loop so that rows rise steadily within each one; compressed strips are
  // decoded in sequence, and jumping back is slow or refused.
  for (unsigned plane = 0; plane < planes; ++plane)
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)) < 0)
        return std::unexpected(err("Couldn't read a row"));
      for (std::uint32_t x = 0; x < w; ++x)
        for (unsigned k = 0; k < per_pixel; ++k)
          put(x, y, separate ? plane : k, float_sample(row.data(), std::size_t{x} * per_pixel + k, bytes));
    }
  return Decoded{std::move(*pic), 1, false};
}

}  // namespace

// Opens the bytes as a TIFF, reads the first page's tags and takes one of three paths:
// floating-point samples, rows copied as stored, or libtiff's RGBA conversion. The orientation is
// reported, not applied to the pixels.
DecodeResult decode_tiff(std::span<const std::uint8_t> bytes, PixelScope* pixels) {
  TiffMem mem{bytes};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, &mem);
  // Limits each single allocation libtiff makes, so sizes claimed by the file can't ask for more
  // than the picture ceiling.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kPictureByteCeiling));
  TIFF* tif = TIFFClientOpenExt("picture", "r", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                tiff_map, tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return std::unexpected(setup_error(mem.message.empty() ? "Not a valid TIFF file" : mem.message));
  // Closes the handle on every return below. It is declared after `mem`, so it is destroyed first
  // and the callbacks still have their object during TIFFClose.
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  // libtiff's own first message wins; the fallback is used only when it reported nothing.
  auto err = [&](std::string_view fallback) {
    return std::unexpected(decode_error(mem.message.empty() ? std::string(fallback) : mem.message));
  };
  // Further pages after the first, reduced-size previews of it not counted.
  auto more_pages = [&] {
    // TIFFReadDirectory moves the handle to the next page, so this may run only once the first
    // page's pixels have been read. A page without the subfile tag counts as a full page.
    while (TIFFReadDirectory(tif)) {
      std::uint32_t kind = 0;
      if (!TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind) || !(kind & FILETYPE_REDUCEDIMAGE)) return true;
    }
    return false;
  };
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
                orientation = ORIENTATION_TOPLEFT, format = SAMPLEFORMAT_UINT, extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  // libtiff supplies no default for this tag, so one is set here by hand.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  const unsigned orient = orientation >= 1 && orientation <= 8 ? orientation : 1;
  // True only where a stored row has the same layout as a Picture row. Premultiplied alpha,
  // palettes, tiles, separate planes and other bit depths fail the test. `extra` is looked at only
  // when there is at least one extra sample.
  const bool direct = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT &&
                      (bps == 8 || bps == 16) &&
                      ((photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) ||
                       (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4))) &&
                      (extra_count == 0 || extra[0] == EXTRASAMPLE_UNASSALPHA || extra[0] == EXTRASAMPLE_UNSPECIFIED);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
  const bool colour = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
  if (format == SAMPLEFORMAT_IEEEFP && (bps == 16 || bps == 32 || bps == 64) && (grey || colour) &&
      (planar == PLANARCONFIG_CONTIG || planar == PLANARCONFIG_SEPARATE)) {
    const bool alpha = spp == 2 || spp == 4;
    // `err` returns a std::unexpected, while the helper expects the bare CodecError, hence the
    // unwrapping.
    auto r = decode_float_tiff(tif, w, h, bps, spp, planar, grey, alpha,
                               [&](std::string_view fallback) { return err(fallback).error(); }, pixels);
    if (!r) return r;
    // Replaces the helper's placeholders; the pixels are complete by now, so more_pages may leave
    // the first page.
    r->orientation = orient;
    r->more_frames = more_pages();
    return r;
  }
  if (direct) {
    static constexpr PixelLayout k8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8,
                                         PixelLayout::Rgba8};
    static constexpr PixelLayout k16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                          PixelLayout::Rgba16};
    // The tables are ordered by channel count: 16 bits with three samples picks k16[2], Rgb16.
    auto pic = allocate_raster(w, h, (bps == 16 ? k16 : k8)[spp - 1], pixels);
    if (!pic) return std::unexpected(pic.error());
    // libtiff writes this many bytes per row straight into the picture, so a longer row would
    // spill into the next one or past the end.
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != pic->row_bytes()) return err("Unexpected row size");
    for (std::uint32_t y = 0; y < h; ++y)
      if (TIFFReadScanline(tif, pic->data.data() + std::size_t{y} * pic->row_bytes(), y, 0) < 0)
        return err("Couldn't read a row");
    return Decoded{std::move(*pic), orient, more_pages()};
  }
  // Everything else through libtiff's RGBA reader, in stored order (the orientation is ours).
  auto pic = allocate_raster(w, h, PixelLayout::Rgba8, pixels);
  if (!pic) return std::unexpected(pic.error());
  char emsg[1024] = {};
  TIFFRGBAImage img;
  // The 0 asks libtiff to carry on past read errors instead of stopping at the first. `emsg`
  // receives the reason when the layout can't be converted.
  if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg)) return err(emsg);
  // By default libtiff would turn the result to a bottom-left origin; asking for the orientation
  // the image already has leaves the rows as stored.
  img.req_orientation = img.orientation;
  const int ok = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(pic->data.data()), w, h);
  TIFFRGBAImageEnd(&img);
  if (!ok) return err("Couldn't read the TIFF pixels");
  // ABGR words in host order: on a little-endian host the bytes are already R, G, B, A.
  return Decoded{std::move(*pic), orient, more_pages()};
}

namespace {

// The writer's counterpart of TiffMem: a growing string that is the whole file, with the position
// libtiff moves about in it.
struct TiffBuf {
  std::string bytes;
  toff_t pos = 0;
  std::string message;
};
tmsize_t tb_read(thandle_t h, void* buf, tmsize_t n) {
  auto* b = static_cast<TiffBuf*>(h);
  if (b->pos >= b->bytes.size() || n <= 0) return 0;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), b->bytes.size() - b->pos);
  std::memcpy(buf, b->bytes.data() + b->pos, k);
  b->pos += k;
  return static_cast<tmsize_t>(k);
}
// Overwrites in place and grows only as needed: with 10 bytes, `pos` 8 and `n` 4 the string
// becomes 12 long. After a seek past the end, the resize fills the gap with zeros.
tmsize_t tb_write(thandle_t h, void* buf, tmsize_t n) {
  auto* b = static_cast<TiffBuf*>(h);
  if (n <= 0) return 0;
  if (b->pos + n > b->bytes.size()) b->bytes.resize(static_cast<std::size_t>(b->pos + n));
  std::memcpy(b->bytes.data() + b->pos, buf, static_cast<std::size_t>(n));
  b->pos += static_cast<toff_t>(n);
  return n;
}
// Moves the position without growing the string; the next write does that.
toff_t tb_seek(thandle_t h, toff_t off, int whence) {
  auto* b = static_cast<TiffBuf*>(h);
  b->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->pos : b->bytes.size()) + off;
  return b->pos;
}
// The string has to survive TIFFClose, because encode_tiff takes it afterwards.
int tb_close(thandle_t) { return 0; }
toff_t tb_size(thandle_t h) { return static_cast<TiffBuf*>(h)->bytes.size(); }
// 0 means there is no mapping, so libtiff goes through tb_read; a pointer into the string would go
// stale when it grows.
int tb_map(thandle_t, void**, toff_t*) { return 0; }
void tb_unmap(thandle_t, void*, toff_t) {}
int tb_error(TIFF*, void* user, const char*, const char* f, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, f, ap);
  auto* b = static_cast<TiffBuf*>(user);
  if (b->message.empty()) b->message = buf;
  return 1;
}
int tb_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

std::expected<std::string, std::string> encode_tiff(const Picture& p) {
  if (!p.width || !p.height) return std::unexpected(std::string("The picture is empty"));
  // Classic TIFF uses 32-bit file offsets, so 4 GiB of pixels can't be addressed; this is refused
  // before anything is written.
  if (raster_bytes(p.width, p.height, p.layout) >= (4ull << 30))
    return std::unexpected(std::string("The picture is too large for classic TIFF"));
  TiffBuf buf;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tb_error, &buf);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tb_warning, &buf);
  // The "l" fixes the file as little-endian whatever the host.
  TIFF* tif = TIFFClientOpenExt("picture", "wl", &buf, tb_read, tb_write, tb_seek, tb_close, tb_size, tb_map, tb_unmap,
                                opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return std::unexpected(buf.message.empty() ? std::string("Couldn't start the TIFF writer") : buf.message);
  const unsigned ch = channel_count(p.layout);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, ch);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, sample_bytes(p.layout) * 8);
  // Four-byte samples are the float layouts; narrower ones are unsigned integers.
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sample_bytes(p.layout) == 4 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ch >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // Marks the last channel as alpha that isn't premultiplied into the colours; without the tag a
  // reader couldn't tell what it is.
  if (has_alpha(p.layout)) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // The default strip height is worked out from the row size, so this follows the width, channel
  // and bit depth fields.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  for (std::uint32_t y = 0; y < p.height; ++y) {
    if (TIFFWriteScanline(tif, const_cast<std::uint8_t*>(p.data.data() + std::size_t{y} * p.row_bytes()), y, 0) < 0) {
      TIFFClose(tif);
      return std::unexpected(buf.message.empty() ? std::string("Couldn't write a TIFF row") : buf.message);
    }
  }
  // TIFFClose flushes the remaining data and the directory but returns nothing, so a failure there
  // shows only in `message`. The bytes are complete only after it.
  TIFFClose(tif);
  if (!buf.message.empty()) return std::unexpected(buf.message);
  return std::move(buf.bytes);
}

}  // namespace ostl::images
