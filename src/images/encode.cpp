// Encoders into memory: PNG, baseline JPEG, lossless WebP, GIF with our colour reduction, TIFF.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <fmt/format.h>
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "images/images.hpp"

namespace ostl::images {

// ---- PNG ----

namespace {

// One object serves libpng as both its output and its error pointer. The message is a fixed array,
// so the error callback can fill it without allocating before it jumps.
struct PngOut {
  std::string bytes;
  char message[256] = {};
};
// Receives the file in pieces, in order; appending them is all it takes to build the PNG.
void png_write_mem(png_structp png, png_bytep data, png_size_t len) {
  static_cast<PngOut*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), len);
}
void png_flush_mem(png_structp) {}
// libpng requires that an error callback never returns. This one keeps at most 255 characters of
// the message, then jumps back to the setjmp in encode_png, which cleans up and reports it.
void png_write_error(png_structp png, png_const_charp msg) {
  std::snprintf(static_cast<PngOut*>(png_get_error_ptr(png))->message, 256, "%s", msg);
  png_longjmp(png, 1);
}
// An empty callback silences warnings, which libpng would otherwise print to stderr.
void png_write_warning(png_structp, png_const_charp) {}

}  // namespace

// Handles samples of one or two bytes, with one to four channels. Float and empty pictures are
// turned away before any libpng state exists, so those returns have nothing to free.
std::expected<std::string, std::string> encode_png(const Picture& p) {
  if (sample_bytes(p.layout) == 4) return std::unexpected(std::string("PNG can't hold floating-point samples"));
  if (!p.width || !p.height) return std::unexpected(std::string("The picture is empty"));
  PngOut out;
  // The colour of a fully transparent pixel can't be seen, but it costs bytes (a resize leaves
  // blended colours there): rows holding such pixels are written from a copy in which they are
  // all transparent white, the colour the program's own canvases use.
  const unsigned channels = channel_count(p.layout), sample = sample_bytes(p.layout);
  // Two channels are grey with alpha and four are RGB with alpha; in both, alpha is the last
  // sample of the pixel.
  const bool alpha = channels == 2 || channels == 4;
  // Allocated before setjmp and reused for each row, so an error jump crosses no vector being
  // built and the normal return still destroys it.
  std::vector<std::uint8_t> clean_row(alpha ? p.row_bytes() : 0);
  // Returns either the picture's own row or clean_row. The latter is overwritten by the next call
  // that needs it, so a row must be written before the next one is asked for.
  auto row_to_write = [&](std::uint32_t y) -> png_const_bytep {
    const std::uint8_t* row = p.data.data() + std::size_t{y} * p.row_bytes();
    if (!alpha) return row;
    // With 16-bit RGBA, px is 4 * 2 = 8 and colour is 6: bytes 0 to 5 hold the colour and bytes 6
    // and 7 the alpha.
    const std::size_t px = std::size_t{channels} * sample, colour = px - sample;
    bool copied = false;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* a = row + x * px + colour;
      // A 16-bit alpha is zero only when both its bytes are, so this test works in either byte
      // order. Pixels with any opacity keep their colour.
      if (a[0] != 0 || (sample == 2 && a[1] != 0)) continue;
      // The copy is made at the first transparent pixel, so rows without one cost only the scan.
      if (!copied) {
        std::memcpy(clean_row.data(), row, clean_row.size());
        copied = true;
      }
      // Bytes of 0xFF give white at 8 and at 16 bits; the alpha bytes after them stay zero from
      // the copy.
      std::memset(clean_row.data() + x * px, 0xFF, colour);
    }
    return copied ? clean_row.data() : row;
  };
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, png_write_error, png_write_warning);
  if (!png) return std::unexpected(std::string("out of memory"));
  png_infop info = png_create_info_struct(png);
  // Later libpng errors come back here with a nonzero value. If creating the info struct failed
  // instead, message may still be empty, which is why there is a fallback text.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(std::string(out.message[0] ? out.message : "out of memory"));
  }
  png_set_write_fn(png, &out, png_write_mem, png_flush_mem);
  // Indexed by channel count less one: 1 gives grey, 2 grey with alpha, 3 RGB and 4 RGBA.
  static constexpr int kColour[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, p.width, p.height, sample_bytes(p.layout) * 8, kColour[channel_count(p.layout) - 1],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 2: within a few per cent of ImageMagick's default (level 7) in about a third of its
  // time; level 1 is 5 to 40 per cent larger, and levels 3 to 6 cost much more time for little.
  png_set_compression_level(png, 2);
  // With all filters allowed, libpng picks one for each row by its own heuristic.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first, so the two bytes of each are swapped on the way
  // out; this takes the raster to be little-endian. It changes only the rows, and is set after the
  // header has been written.
  if (sample_bytes(p.layout) == 2) png_set_swap(png);
  for (std::uint32_t y = 0; y < p.height; ++y) png_write_row(png, row_to_write(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // A member isn't moved implicitly on return, so without std::move the whole file would be
  // copied.
  return std::move(out.bytes);
}

// ---- JPEG ----

namespace {

// mgr must stay the first member: libjpeg hands back only a pointer to it, and the error callback
// casts that to the whole struct.
struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
// Replaces libjpeg's default handler, which ends the process. It must not return either, so it
// formats the message into the job and jumps to run_jpeg.
void jpeg_write_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

}  // namespace

namespace {

struct JpegJob {
  const Picture* src;
  int quality;
  // Null and zero ask jpeg_mem_dest to allocate the buffer itself. It comes from malloc, so
  // encode_jpeg must release it with free.
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  JpegErr err;
};

// Everything the error jump may cross lives in the job, reached through one pointer.
bool run_jpeg(JpegJob* job) {
  jpeg_compress_struct cinfo;
  // The error manager and the jump target are both set before jpeg_create_compress, because that
  // call can already report an error.
  cinfo.err = jpeg_std_error(&job->err.mgr);
  job->err.mgr.error_exit = jpeg_write_error_exit;
  if (setjmp(job->err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &job->mem, &job->mem_size);
  cinfo.image_width = job->src->width;
  cinfo.image_height = job->src->height;
  const bool grey = job->src->layout == PixelLayout::Grey8;
  // These two must be set before jpeg_set_defaults, which chooses the file's colour space from
  // them: YCbCr for RGB input, greyscale for grey.
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE caps the quantisation values at 255, which baseline JPEG needs at low qualities.
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  // Factors of 1 store the colour components at full resolution; the defaults would halve them in
  // both directions. This has to follow jpeg_set_defaults, which would overwrite it.
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, so the loop keeps no counter of its own.
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast only satisfies libjpeg's non-const signature; the compressor reads the row and
    // doesn't change it.
    JSAMPROW row =
        const_cast<JSAMPROW>(job->src->data.data() + std::size_t{cinfo.next_scanline} * job->src->row_bytes());
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last bytes and stores the final buffer and length through the pointers given to
  // jpeg_mem_dest, so mem and mem_size are meaningful only after it.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

// Rgb8 and Grey8 are compressed in place; other layouts go through to_rgb8_flat first. A quality
// outside 1 to 100 is clamped, not refused: 0 becomes 1 and 250 becomes 100.
std::expected<std::string, std::string> encode_jpeg(const Picture& picture, int quality) {
  // Declared before the job, which may point at it and must not outlive it.
  Picture converted;
  const bool direct = picture.layout == PixelLayout::Rgb8 || picture.layout == PixelLayout::Grey8;
  if (!direct) converted = to_rgb8_flat(picture);
  JpegJob job{direct ? &picture : &converted, std::clamp(quality, 1, 100)};
  if (job.src->width > 65500 || job.src->height > 65500 || !job.src->width || !job.src->height)
    return std::unexpected(std::string("Couldn't compress: Maximum supported image dimension is 65500 pixels"));
  const bool ok = run_jpeg(&job);
  std::string bytes = ok ? std::string(reinterpret_cast<const char*>(job.mem), job.mem_size) : std::string();
  std::free(job.mem);
  if (!ok) return std::unexpected(fmt::format("Couldn't compress: {}", job.err.message));
  return bytes;
}

// ---- WebP ----

namespace {

// Imports Rgb8 or Rgba8 pixels into the encoder's own ARGB picture; `release`, when given, is
// freed right after the import, so the encoder's buffers never sit beside our raster too.
std::expected<std::string, std::string> webp_lossless(const Picture& picture, Picture* release) {
  // An empty picture is refused here too, with the same message as one that is too large.
  if (picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION || !picture.width || !picture.height)
    return std::unexpected(fmt::format("WebP pictures are at most {} pixels a side", WEBP_MAX_DIMENSION));
  WebPConfig config;
  // Lossless preset 3 (method 3): as small as ImageMagick's default (method 4) in under half its
  // time; presets 0 to 2 are 20 to 70 per cent larger. The colour under fully transparent pixels
  // isn't kept (it can't be seen), as ImageMagick and cwebp do by default.
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 3))
    return std::unexpected(std::string("The WebP encoder's version doesn't match"));
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return std::unexpected(std::string("The WebP encoder's version doesn't match"));
  // Must be set before the import, which otherwise converts the pixels to YUV and loses the exact
  // values that lossless coding needs.
  pic.use_argb = 1;
  pic.width = static_cast<int>(picture.width);
  pic.height = static_cast<int>(picture.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const int stride = static_cast<int>(picture.row_bytes());
  // Any layout but Rgb8 is read as four bytes a pixel, so callers must pass only Rgb8 or Rgba8;
  // both functions below see to that.
  bool ok = picture.layout == PixelLayout::Rgb8 ? WebPPictureImportRGB(&pic, picture.data.data(), stride)
                                                : WebPPictureImportRGBA(&pic, picture.data.data(), stride);
  // release may be the very object that picture refers to, so picture must not be read from here
  // on. Size, stride and pixels have all been taken by now.
  if (release) *release = Picture{};
  ok = ok && WebPEncode(&config, &pic);
  // Read before the picture is freed. It covers a failed import as well as a failed encode.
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

// Borrows the picture, so the caller's raster stays in memory throughout the encode. It doesn't
// convert: layouts other than Rgba8 are an error.
std::expected<std::string, std::string> encode_webp_lossless(const Picture& picture) {
  if (picture.layout != PixelLayout::Rgba8) return std::unexpected(std::string("WebP needs 8-bit RGBA pixels"));
  return webp_lossless(picture, nullptr);
}

// Takes the picture by value so that its raster can be dropped halfway; a caller gains from this
// by moving the picture in. Rgb8 is kept as it is, and other layouts are converted to Rgba8.
std::expected<std::string, std::string> encode_webp_lossless_taking(Picture picture) {
  if (picture.layout != PixelLayout::Rgb8 && picture.layout != PixelLayout::Rgba8) picture = to_rgba8(picture);
  return webp_lossless(picture, &picture);
}

// ---- GIF ----

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// Median cut over a 15-bit histogram; palette entries are the mean colours of their boxes.
std::vector<Rgb> median_cut(const std::vector<std::uint32_t>& count, const std::vector<std::array<std::uint64_t, 3>>& sum,
                            std::size_t colours) {
  // keys are the histogram cells in the box, and total is the number of pixels in them.
  struct Box {
    std::vector<std::uint16_t> keys;
    std::uint64_t total = 0;
  };
  // A key holds five bits each of red, green and blue, red highest. Key 0x7C1F gives 31, 0 and 31
  // for c = 0, 1 and 2.
  auto channel = [](std::uint16_t k, int c) { return (k >> (10 - 5 * c)) & 31; };
  std::vector<Box> boxes(1);
  // Only cells with pixels enter the first box, so every later box has pixels too.
  for (std::uint32_t k = 0; k < count.size(); ++k)
    if (count[k]) {
      boxes[0].keys.push_back(static_cast<std::uint16_t>(k));
      boxes[0].total += count[k];
    }
  while (boxes.size() < colours) {
    // Split the box with the largest spread times weight.
    std::size_t best = SIZE_MAX;
    std::uint64_t best_score = 0;
    int best_axis = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      // A box with one cell can't be divided any further.
      if (boxes[i].keys.size() < 2) continue;
      int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
      for (auto k : boxes[i].keys)
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], channel(k, c)), hi[c] = std::max(hi[c], channel(k, c));
      int axis = 0;
      for (int c = 1; c < 3; ++c)
        if (hi[c] - lo[c] > hi[axis] - lo[axis]) axis = c;
      // A spread of 10 over 300 pixels scores 11 * 300 = 3300 and beats a spread of 30 over 100
      // pixels, at 3100.
      const std::uint64_t score = std::uint64_t(hi[axis] - lo[axis] + 1) * boxes[i].total;
      if (score > best_score) best_score = score, best = i, best_axis = axis;
    }
    // Every box is down to one cell, so the palette ends up smaller than asked for.
    if (best == SIZE_MAX) break;
    Box& b = boxes[best];
    std::sort(b.keys.begin(), b.keys.end(),
              [&](std::uint16_t x, std::uint16_t y) { return channel(x, best_axis) < channel(y, best_axis); });
    // Finds how many of the sorted cells to keep so that they hold at least half the pixels.
    // Counts 5, 1, 1, 1 stop at cut = 1, since 5 * 2 >= 8.
    std::uint64_t acc = 0;
    std::size_t cut = 1;
    for (; cut < b.keys.size(); ++cut) {
      acc += count[b.keys[cut - 1]];
      if (acc * 2 >= b.total) break;
    }
    // Both halves must keep a cell. Counts 1, 2, 5 reach half only with the last one, so the loop
    // ends at cut = 3 and this brings it back to 2.
    cut = std::clamp<std::size_t>(cut, 1, b.keys.size() - 1);
    Box other;
    // The upper cells must be copied out before the resize discards them.
    other.keys.assign(b.keys.begin() + static_cast<std::ptrdiff_t>(cut), b.keys.end());
    b.keys.resize(cut);
    b.total = 0;
    for (auto k : b.keys) b.total += count[k];
    for (auto k : other.keys) other.total += count[k];
    // b refers into boxes and push_back may move the storage, so b must not be used after this.
    boxes.push_back(std::move(other));
  }
  std::vector<Rgb> palette;
  for (const Box& b : boxes) {
    std::uint64_t s[3] = {}, n = 0;
    for (auto k : b.keys) {
      // The sums are of full 8-bit values, so the mean is finer than the 5-bit cells. Adding n / 2
      // rounds it: reds 10 and 13 give (23 + 1) / 2 = 12.
      for (int c = 0; c < 3; ++c) s[c] += sum[k][c];
      n += count[k];
    }
    // An all-zero histogram leaves one box without pixels, which would mean dividing by zero.
    if (!n) continue;
    palette.push_back({static_cast<std::uint8_t>((s[0] + n / 2) / n), static_cast<std::uint8_t>((s[1] + n / 2) / n),
                       static_cast<std::uint8_t>((s[2] + n / 2) / n)});
  }
  return palette;
}

struct GifOut {
  std::string bytes;
};
// giflib takes any return value other than len as a failed write.
int gif_write_mem(GifFileType* gif, const GifByteType* data, int len) {
  static_cast<GifOut*>(gif->UserData)->bytes.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
  return len;
}

}  // namespace

// Turns the pixels into one palette index each, by exact lookup or by median cut, then writes a
// single-image GIF. When any pixel is transparent, index 255 is set aside for it and colours get 0
// to 254.
std::expected<std::string, std::string> encode_gif(const Picture& p) {
  if (p.layout != PixelLayout::Rgba8) return std::unexpected(std::string("GIF needs 8-bit RGBA pixels"));
  if (p.width > 65535 || p.height > 65535 || !p.width || !p.height)
    return std::unexpected(std::string("The Image's dimensions are either too small or too large"));
  const std::size_t n = p.pixel_count();
  const std::uint8_t* px = p.data.data();
  // Exact colours when there are few enough, else median cut.
  bool transparent = false;
  // Maps 0xRRGGBB to a palette index. The indices stay 0 until the number of colours is known.
  std::map<std::uint32_t, std::uint8_t> exact;
  bool few = true;
  for (std::size_t i = 0; i < n && few; ++i) {
    const std::uint8_t* q = px + i * 4;
    // GIF pixels are either opaque or transparent, so alpha is cut at the middle: 127 becomes
    // transparent, 128 opaque.
    if (q[3] < 128) {
      transparent = true;
      continue;
    }
    exact.emplace((q[0] << 16) | (q[1] << 8) | q[2], 0);
    if (exact.size() > 256) few = false;
  }
  // The first loop may have stopped at the 257th colour before meeting a transparent pixel, so the
  // search is finished here.
  for (std::size_t i = 0; i < n && !transparent; ++i) transparent = px[i * 4 + 3] < 128;
  const std::size_t room = transparent ? 255 : 256;
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> indices(n);
  // Exactly 256 colours plus transparency passes the first test but not the second, and goes to
  // median cut.
  if (few && exact.size() <= room) {
    for (auto& [c, idx] : exact) {
      idx = static_cast<std::uint8_t>(palette.size());
      palette.push_back({static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                         static_cast<std::uint8_t>(c)});
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* q = px + i * 4;
      indices[i] = q[3] < 128 ? static_cast<std::uint8_t>(room) : exact[(q[0] << 16) | (q[1] << 8) | q[2]];
    }
  } else {
    std::vector<std::uint32_t> count(32768);
    std::vector<std::array<std::uint64_t, 3>> sum(32768);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* q = px + i * 4;
      if (q[3] < 128) continue;
      // Keeps the top five bits of each channel: (200, 100, 50) becomes 25, 12, 6, and so key 25 *
      // 1024 + 12 * 32 + 6 = 25990.
      const std::uint16_t k = static_cast<std::uint16_t>(((q[0] >> 3) << 10) | ((q[1] >> 3) << 5) | (q[2] >> 3));
      ++count[k];
      sum[k][0] += q[0];
      sum[k][1] += q[1];
      sum[k][2] += q[2];
    }
    palette = median_cut(count, sum, room);
    // Remembers the palette entry for each key, -1 meaning not yet looked up, so the palette is
    // searched at most once per key and not once per pixel.
    std::vector<std::int16_t> nearest(32768, -1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* q = px + i * 4;
      if (q[3] < 128) {
        indices[i] = static_cast<std::uint8_t>(room);
        continue;
      }
      const std::uint16_t k = static_cast<std::uint16_t>(((q[0] >> 3) << 10) | ((q[1] >> 3) << 5) | (q[2] >> 3));
      if (nearest[k] < 0) {
        // The middle of the key's cell stands for all its pixels: a red of 25 covers 200 to 207
        // and is compared as 204.
        const int r = (k >> 10) * 8 + 4, g = ((k >> 5) & 31) * 8 + 4, b = (k & 31) * 8 + 4;
        int best = 0, best_d = INT32_MAX;
        for (std::size_t c = 0; c < palette.size(); ++c) {
          const int dr = r - palette[c].r, dg = g - palette[c].g, db = b - palette[c].b;
          // A squared distance that weighs green most and red least. On a tie the lower index
          // wins, as the test below is strict.
          const int d = dr * dr * 2 + dg * dg * 4 + db * db * 3;
          if (d < best_d) best_d = d, best = static_cast<int>(c);
        }
        nearest[k] = static_cast<std::int16_t>(best);
      }
      indices[i] = static_cast<std::uint8_t>(nearest[k]);
    }
  }
  if (palette.empty()) palette.push_back({0, 0, 0});
  // The colour map is always written with 256 entries, so those the palette doesn't fill are
  // black.
  std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
  GifOut out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_mem, &err);
  if (!gif) return std::unexpected(std::string(GifErrorString(err) ? GifErrorString(err) : "GIF error"));
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // For failures while both the map and the encoder are open. The error code is passed in as a
  // value because closing frees gif, where it was kept.
  auto fail = [&](int code) {
    GifFreeMapObject(map);
    int e;
    EGifCloseFile(gif, &e);
    const char* t = GifErrorString(code);
    return std::unexpected(std::string(t ? t : "GIF error"));
  };
  // Selects GIF89a, the version that has the graphics control extension. It must come before the
  // screen descriptor, which writes the version into the header.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, static_cast<int>(p.width), static_cast<int>(p.height), 8, 0, map) == GIF_ERROR)
    return fail(gif->Error);
  // The extension applies to the image that follows it, so it has to be written before the image
  // descriptor.
  if (transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = static_cast<int>(room);
    GifByteType ext[4];
    const std::size_t len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_ERROR) return fail(gif->Error);
  }
  // A null colour map makes the image use the global one from the screen descriptor.
  if (EGifPutImageDesc(gif, 0, 0, static_cast<int>(p.width), static_cast<int>(p.height), false, nullptr) == GIF_ERROR)
    return fail(gif->Error);
  for (std::uint32_t y = 0; y < p.height; ++y)
    if (EGifPutLine(gif, indices.data() + std::size_t{y} * p.width, static_cast<int>(p.width)) == GIF_ERROR)
      return fail(gif->Error);
  // giflib made its own copy of the map for the screen descriptor, so this one is ours to free.
  GifFreeMapObject(map);
  // Closing writes the end of the file, so it can fail as well, and the bytes are complete only
  // after it.
  if (EGifCloseFile(gif, &err) == GIF_ERROR) {
    const char* t = GifErrorString(err);
    return std::unexpected(std::string(t ? t : "GIF error"));
  }
  return std::move(out.bytes);
}

// ---- TIFF ----

namespace {

// A growable file in memory, with a position that libtiff moves through the callbacks below.
struct TiffBuf {
  std::string bytes;
  toff_t pos = 0;
  std::string message;
};
tmsize_t tb_read(thandle_t h, void* buf, tmsize_t n) {
  auto* b = static_cast<TiffBuf*>(h);
  if (b->pos >= b->bytes.size() || n <= 0) return 0;
  // Reads stop at the end of the data: with 10 bytes and pos 8, a request for 4 returns 2.
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), b->bytes.size() - b->pos);
  std::memcpy(buf, b->bytes.data() + b->pos, k);
  b->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t tb_write(thandle_t h, void* buf, tmsize_t n) {
  auto* b = static_cast<TiffBuf*>(h);
  if (n <= 0) return 0;
  // Grows only when the write passes the end; otherwise it overwrites, which lets libtiff go back
  // and patch offsets. After a seek past the end the gap is zeros: 10 bytes at pos 120 of 100 make
  // 130.
  if (b->pos + n > b->bytes.size()) b->bytes.resize(static_cast<std::size_t>(b->pos + n));
  std::memcpy(b->bytes.data() + b->pos, buf, static_cast<std::size_t>(n));
  b->pos += static_cast<toff_t>(n);
  return n;
}
toff_t tb_seek(thandle_t h, toff_t off, int whence) {
  auto* b = static_cast<TiffBuf*>(h);
  // The position may go past the end; the buffer grows only when something is written there.
  b->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->pos : b->bytes.size()) + off;
  return b->pos;
}
// Nothing to close: encode_tiff owns the buffer and still reads it after TIFFClose.
int tb_close(thandle_t) { return 0; }
toff_t tb_size(thandle_t h) { return static_cast<TiffBuf*>(h)->bytes.size(); }
// Returning 0 says that the file can't be mapped, so libtiff uses the read callback.
int tb_map(thandle_t, void**, toff_t*) { return 0; }
void tb_unmap(thandle_t, void*, toff_t) {}
// Keeps the first error, as later ones are often its consequences. Returning 1 tells libtiff that
// the error is handled, so its global handler isn't called.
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
  // Classic TIFF has 32-bit offsets. A 32768 by 32768 picture with four 8-bit channels is exactly
  // 4 GiB and is refused.
  if (raster_bytes(p.width, p.height, p.layout) >= (4ull << 30))
    return std::unexpected(std::string("The picture is too large for classic TIFF"));
  TiffBuf buf;
  // Handlers set through the options belong to this one TIFF handle, so its messages go to buf and
  // the process-wide handlers stay untouched.
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tb_error, &buf);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tb_warning, &buf);
  // In the mode, w creates a new file and l makes it little-endian on any machine.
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
  // One and two channels are grey with zero as black; three and four are RGB.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ch >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // Declares the last channel as alpha that hasn't been multiplied into the colours; without the
  // tag a reader can't tell what the extra channel means.
  if (has_alpha(p.layout)) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // The default is worked out from the row size, so the width, channel and bit depth tags must be
  // set before this.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  for (std::uint32_t y = 0; y < p.height; ++y) {
    if (TIFFWriteScanline(tif, const_cast<std::uint8_t*>(p.data.data() + std::size_t{y} * p.row_bytes()), y, 0) < 0) {
      TIFFClose(tif);
      return std::unexpected(buf.message.empty() ? std::string("Couldn't write a TIFF row") : buf.message);
    }
  }
  // Closing writes what is still pending, including the directory, but returns nothing. A failure
  // there shows only in buf.message, which is why it is checked afterwards.
  TIFFClose(tif);
  if (!buf.message.empty()) return std::unexpected(buf.message);
  return std::move(buf.bytes);
}

}  // namespace ostl::images
