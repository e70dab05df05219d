// TIFF: reading (direct rows where the layout allows, else libtiff's RGBA reader) and
// uncompressed writing.
#include "images/tiff.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <tiffio.h>

#include "images/images.hpp"

namespace ostl::images {

namespace {

// The client data behind the read callbacks. It borrows the input bytes and must outlive the TIFF
// handle; message keeps the first error reported.
struct TiffMem {
  std::span<const std::uint8_t> in;
  toff_t pos = 0;
  std::string message;
};
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  // A seek may have put pos past the end, so this test must come before the subtraction below. A
  // request running over the end gets the bytes that remain.
  if (n < 0 || m->pos >= m->in.size()) return 0;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->in.size() - m->pos);
  std::memcpy(buf, m->in.data() + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->in.size();
  // toff_t is unsigned, so a negative offset arrives wrapped and the sum wraps back: position 10
  // with offset -4 gives 6.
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
void tiff_unmap(thandle_t, void*, toff_t) {}
// Keeps the first message, which is nearest to the cause, and ignores those that follow from it.
// Returning nonzero tells libtiff the error has been dealt with.
int tiff_error(TIFF*, void* user, const char*, const char* fmt_, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt_, ap);
  auto* m = static_cast<TiffMem*>(user);
  if (m->message.empty()) m->message = buf;
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

// Picks between two routes: rows copied directly when their stored form equals a picture layout,
// and libtiff's conversion to RGBA for the rest. Either way the pixels stay in stored order and
// the orientation is passed on.
DecodeResult decode_tiff(std::span<const std::uint8_t> bytes) {
  TiffMem mem{bytes};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, &mem);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kPictureByteCeiling));
  TIFF* tif = TIFFClientOpenExt("picture", "r", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                tiff_map, tiff_unmap, opts);
  // libtiff takes over the settings while opening, so the options can be freed whether or not the
  // open succeeded.
  TIFFOpenOptionsFree(opts);
  if (!tif) return std::unexpected(setup_error(mem.message.empty() ? "Not a valid TIFF file" : mem.message));
  // Closes the handle on every return below. It is declared after mem, so it is destroyed first
  // and the callbacks still have their data during the close.
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  auto err = [&](std::string_view fallback) {
    return std::unexpected(decode_error(mem.message.empty() ? std::string(fallback) : mem.message));
  };
  // Further pages after the first, reduced-size previews of it not counted.
  auto more_pages = [&] {
    // This moves the handle to another directory, so it must run after the pixels of the first
    // page are read. It stops at the first page that counts; one without a subfile tag does.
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
  // The photometric tag has no default in libtiff, so a file lacking it is treated as grey with
  // black at zero.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  const unsigned orient = orientation >= 1 && orientation <= 8 ? orientation : 1;
  // The direct route needs rows that already look like picture rows: strips, interleaved channels,
  // 8- or 16-bit unsigned samples, and grey or RGB with at most one extra channel. Tiles,
  // palettes, 1-bit and white-is-zero pictures take the other route, as does premultiplied alpha,
  // since a Picture holds straight alpha.
  const bool direct = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT &&
                      (bps == 8 || bps == 16) &&
                      ((photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) ||
                       (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4))) &&
                      (extra_count == 0 || extra[0] == EXTRASAMPLE_UNASSALPHA || extra[0] == EXTRASAMPLE_UNSPECIFIED);
  if (direct) {
    static constexpr PixelLayout k8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8,
                                         PixelLayout::Rgba8};
    static constexpr PixelLayout k16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                          PixelLayout::Rgba16};
    auto pic = allocate_raster(w, h, (bps == 16 ? k16 : k8)[spp - 1]);
    if (!pic) return std::unexpected(pic.error());
    // TIFFReadScanline writes a full scanline without knowing the size of the destination, so the
    // two row sizes must agree before it gets a pointer into the raster.
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != pic->row_bytes()) return err("Unexpected row size");
    for (std::uint32_t y = 0; y < h; ++y)
      if (TIFFReadScanline(tif, pic->data.data() + std::size_t{y} * pic->row_bytes(), y, 0) < 0)
        return err("Couldn't read a row");
    return Decoded{std::move(*pic), orient, more_pages()};
  }
  // Everything else through libtiff's RGBA reader, in stored order (the orientation is ours).
  auto pic = allocate_raster(w, h, PixelLayout::Rgba8);
  if (!pic) return std::unexpected(pic.error());
  char emsg[1024] = {};
  TIFFRGBAImage img;
  // The 0 asks libtiff to carry on after a damaged strip or tile instead of stopping there.
  if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg)) return err(emsg);
  // Asking for the orientation the file already has keeps the reader from flipping rows. Otherwise
  // applying the returned orientation later would turn the picture twice.
  img.req_orientation = img.orientation;
  const int ok = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(pic->data.data()), w, h);
  // Releases the reader's buffers before the result is tested, so both outcomes free them.
  TIFFRGBAImageEnd(&img);
  if (!ok) return err("Couldn't read the TIFF pixels");
  // ABGR words in host order: on a little-endian host the bytes are already R, G, B, A.
  return Decoded{std::move(*pic), orient, more_pages()};
}

namespace {

// A growing in-memory file: bytes is the file so far, pos the place of the next read or write. It
// must outlive the TIFF handle that uses it.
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
tmsize_t tb_write(thandle_t h, void* buf, tmsize_t n) {
  auto* b = static_cast<TiffBuf*>(h);
  if (n <= 0) return 0;
  // Grows the string when a write passes its end: 8 bytes with pos 4 and n 8 become 12. A write
  // inside the existing bytes replaces them, which libtiff needs to fill in offsets after seeking
  // back.
  if (b->pos + n > b->bytes.size()) b->bytes.resize(static_cast<std::size_t>(b->pos + n));
  std::memcpy(b->bytes.data() + b->pos, buf, static_cast<std::size_t>(n));
  b->pos += static_cast<toff_t>(n);
  return n;
}
toff_t tb_seek(thandle_t h, toff_t off, int whence) {
  auto* b = static_cast<TiffBuf*>(h);
  b->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->pos : b->bytes.size()) + off;
  return b->pos;
}
int tb_close(thandle_t) { return 0; }
toff_t tb_size(thandle_t h) { return static_cast<TiffBuf*>(h)->bytes.size(); }
// Refuses a mapping, because the string can move as it grows; libtiff then uses the read and seek
// callbacks.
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

// Writes one uncompressed page into memory, accepting 8-, 16- and 32-bit samples. The tags must be
// set before the first row, as libtiff fixes the layout when writing starts.
std::expected<std::string, std::string> encode_tiff(const Picture& p) {
  if (!p.width || !p.height) return std::unexpected(std::string("The picture is empty"));
  // Classic TIFF has 32-bit file offsets, so 4 GiB of pixels can't fit. A size that overflowed
  // comes back from raster_bytes as UINT64_MAX and is refused here too.
  if (raster_bytes(p.width, p.height, p.layout) >= (4ull << 30))
    return std::unexpected(std::string("The picture is too large for classic TIFF"));
  TiffBuf buf;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tb_error, &buf);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tb_warning, &buf);
  // In the mode string, w creates a file and l makes it little-endian whatever the host.
  TIFF* tif = TIFFClientOpenExt("picture", "wl", &buf, tb_read, tb_write, tb_seek, tb_close, tb_size, tb_map, tb_unmap,
                                opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return std::unexpected(buf.message.empty() ? std::string("Couldn't start the TIFF writer") : buf.message);
  const unsigned ch = channel_count(p.layout);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, ch);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, sample_bytes(p.layout) * 8);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sample_bytes(p.layout) == 4 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ch >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (has_alpha(p.layout)) {
    // Marks the extra channel as straight alpha, so that readers don't take the colours as already
    // multiplied by it.
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // libtiff derives its default strip height from the size of a row, so this has to follow the
  // size and sample tags.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  for (std::uint32_t y = 0; y < p.height; ++y) {
    if (TIFFWriteScanline(tif, const_cast<std::uint8_t*>(p.data.data() + std::size_t{y} * p.row_bytes()), y, 0) < 0) {
      // The handle is closed on failure too, since nothing else releases it here.
      TIFFClose(tif);
      return std::unexpected(buf.message.empty() ? std::string("Couldn't write a TIFF row") : buf.message);
    }
  }
  // Closing writes out the last strip and the directory, so bytes is incomplete before this point.
  // Errors can also arise during the close, which is why message is tested afterwards.
  TIFFClose(tif);
  if (!buf.message.empty()) return std::unexpected(buf.message);
  return std::move(buf.bytes);
}

}  // namespace ostl::images
