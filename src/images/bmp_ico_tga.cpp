// BMP, icon and TGA: small formats read and written here.
#include "images/bmp_ico_tga.hpp"

#include <cstring>
#include <vector>

#include "images/images.hpp"

namespace ostl::images {

namespace {

// The offset is not checked here, so callers must know that at + 1 is inside the span. Bytes 34 12
// (hex) give 0x1234.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// The top byte is widened to unsigned before its shift, as a set high bit would otherwise land in
// the sign bit of an int. Callers check the range, as for le16.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
// Low byte first. Bits above the lowest 16 are dropped.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// The fields of a DIB header that the pixel reader needs.
struct Dib {
  // Also tells where the palette or the colour masks begin, so it is kept after parsing.
  std::uint32_t header_size = 0;
  std::int64_t width = 0, height = 0;  // height as stored (negative: top-down)
  std::uint16_t bpp = 0;
  std::uint32_t compression = 0;
  // 0 stands for the full palette of the depth, 2^bpp entries.
  std::uint32_t colours = 0;
  // A zero mask means that the channel is not stored.
  std::uint32_t masks[4] = {};  // r g b a
  bool bitfields = false;
};

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// Expects `d` to start at the DIB header itself, with no file header before it, so BMP files and
// icons share it. A header that passes has a positive width, a non-zero height, a known depth and
// a compression that goes with it; the pixel readers rely on that and don't test again.
std::expected<Dib, std::string> read_dib(std::span<const std::uint8_t> d) {
  if (d.size() < 12) return std::unexpected(std::string("The bitmap header is cut short"));
  Dib h;
  h.header_size = le32(d, 0);
  if (h.header_size == 12) {
    // The 12-byte core header has 16-bit sizes and neither compression nor masks, so those fields
    // keep their zero defaults.
    h.width = le16(d, 4);
    h.height = static_cast<std::int16_t>(le16(d, 6));
    h.bpp = le16(d, 10);
  } else if (h.header_size >= 40 && h.header_size <= 124 && d.size() >= h.header_size) {
    // Read as signed: a negative width is then refused below, and a negative height keeps its
    // top-down meaning.
    h.width = static_cast<std::int32_t>(le32(d, 4));
    h.height = static_cast<std::int32_t>(le32(d, 8));
    h.bpp = le16(d, 14);
    h.compression = le32(d, 16);
    h.colours = le32(d, 32);
    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
      h.bitfields = true;
      // The masks start at byte 40 either way: right behind a 40-byte header, or inside a longer
      // one.
      std::size_t at = 40;
      if (h.header_size < 52 && d.size() < 40 + 12) return std::unexpected(std::string("The bitmap masks are missing"));
      // The fourth (alpha) mask is read only for the alpha variant or a header of at least 56
      // bytes. A mask beyond the data stays 0, which counts as absent.
      for (int i = 0; i < (h.compression == kBiAlphaBitfields || h.header_size >= 56 ? 4 : 3); ++i, at += 4)
        if (at + 4 <= d.size()) h.masks[i] = le32(d, at);
    } else if (h.header_size >= 56) {
      h.masks[3] = le32(d, 52);
    }
  } else {
    return std::unexpected(std::string("Unknown bitmap header"));
  }
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return std::unexpected(std::string("Bad bitmap size"));
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
    return std::unexpected(std::string("Unsupported bitmap depth"));
  // Each run-length scheme goes with one depth. A mismatch, such as RLE8 at 4 bits, leaves this
  // false and is refused as unsupported compression.
  const bool rle = (h.compression == kBiRle8 && h.bpp == 8) || (h.compression == kBiRle4 && h.bpp == 4);
  if (rle && h.height < 0) return std::unexpected(std::string("A run-length bitmap can't be stored top-down"));
  if (h.compression != kBiRgb && !h.bitfields && !rle)
    return std::unexpected(std::string("Unsupported bitmap compression"));
  return h;
}

// Counts the zero bits below the mask's lowest set bit: 0x03E0 gives 5. The test of `m` in the
// loop ends it for a zero mask, which gives 0.
unsigned mask_shift(std::uint32_t m) {
  unsigned s = 0;
  while (m && !(m & 1)) {
    m >>= 1;
    ++s;
  }
  return s;
}
// Extracts one channel and stretches it to 0..255, whatever the width of its mask.
std::uint8_t mask_value(std::uint32_t px, std::uint32_t m) {
  // A zero mask would make `max` 0 and the division below fail.
  if (!m) return 0;
  const unsigned s = mask_shift(m);
  const std::uint32_t v = (px & m) >> s, max = m >> s;
  // Adding half of `max` rounds to nearest. For a 5-bit channel (max 31), 16 gives (4080 + 15) /
  // 31 = 132, and 31 gives 255.
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// Reads the pixels of a DIB whose header is `h` into an Rgba8 or Rgb8 picture; rows of `rows`
// lines start at `pixels`. `palette` holds 4-byte (or 3-byte for core headers) entries.
std::expected<void, std::string> read_dib_pixels(const Dib& h, std::span<const std::uint8_t> palette,
                                                 unsigned entry, std::span<const std::uint8_t> pixels,
                                                 std::uint32_t rows, Picture& out) {
  const std::uint64_t w = static_cast<std::uint64_t>(h.width);
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 3 words or 12
  // bytes.
  const std::uint64_t stride = ((w * h.bpp + 31) / 32) * 4;
  // Checked once for the whole picture, since the loop below reads through raw pointers without
  // further tests.
  if (stride * rows > pixels.size()) return std::unexpected(std::string("The bitmap's pixels are cut short"));
  const bool top_down = h.height < 0;
  const unsigned out_ch = channel_count(out.layout);
  // Counts whole entries only; an entry size of 0 means no palette and must not be divided by.
  const std::size_t pal_n = entry ? palette.size() / entry : 0;
  bool any_alpha = false;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* src = pixels.data() + stride * r;
    // Bottom-up is the normal order: with 4 rows, stored row 0 becomes picture row 3.
    const std::uint32_t y = top_down ? r : rows - 1 - r;
    std::uint8_t* d = out.data.data() + std::size_t{y} * out.row_bytes();
    for (std::uint64_t x = 0; x < w; ++x, d += out_ch) {
      // Starts as opaque black, which is also what a pixel keeps when its index lies past the end
      // of the palette.
      std::uint8_t rgba[4] = {0, 0, 0, 255};
      if (h.bpp <= 8) {
        const unsigned per = 8 / h.bpp;
        const unsigned byte = src[x / per];
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 has shift 4 and pixel 1
        // shift 0; at 1 bit, pixel 0 has shift 7.
        const unsigned shift = 8 - h.bpp * (x % per + 1);
        const unsigned idx = (byte >> shift) & ((1u << h.bpp) - 1);
        if (idx < pal_n) {
          const std::uint8_t* p = palette.data() + idx * entry;
          // Palette entries are stored blue, green, red. The fourth byte of a 4-byte entry is not
          // used.
          rgba[0] = p[2];
          rgba[1] = p[1];
          rgba[2] = p[0];
        }
      } else if (h.bpp == 24) {
        rgba[0] = src[x * 3 + 2];
        rgba[1] = src[x * 3 + 1];
        rgba[2] = src[x * 3];
      } else {
        std::uint32_t px;
        std::uint32_t m[4];
        if (h.bpp == 16) {
          px = src[x * 2] | (src[x * 2 + 1] << 8);
          // Without stored masks a 16-bit pixel is 5-5-5, and its top bit is ignored.
          if (h.bitfields) std::memcpy(m, h.masks, sizeof m);
          else m[0] = 0x7C00, m[1] = 0x03E0, m[2] = 0x001F, m[3] = 0;
        } else {
          px = src[x * 4] | (src[x * 4 + 1] << 8) | (src[x * 4 + 2] << 16) | (std::uint32_t{src[x * 4 + 3]} << 24);
          // Without stored masks the top byte is taken as alpha; the pass after the loop handles
          // files that leave it zero everywhere.
          if (h.bitfields) std::memcpy(m, h.masks, sizeof m);
          else m[0] = 0xFF0000, m[1] = 0xFF00, m[2] = 0xFF, m[3] = 0xFF000000;
        }
        rgba[0] = mask_value(px, m[0]);
        rgba[1] = mask_value(px, m[1]);
        rgba[2] = mask_value(px, m[2]);
        // With no alpha mask the pixel is opaque, which also sets any_alpha and so keeps the later
        // pass from running.
        rgba[3] = m[3] ? mask_value(px, m[3]) : 255;
        if (rgba[3] != 0) any_alpha = true;
      }
      // Copies just the channels of the output layout, so for Rgb8 the alpha is dropped.
      std::memcpy(d, rgba, out_ch);
    }
  }
  // A 32-bit bitmap whose alpha bytes are all zero carries no alpha.
  if (out.layout == PixelLayout::Rgba8 && h.bpp >= 16 && !any_alpha)
    for (std::size_t i = 3; i < out.data.size(); i += 4) out.data[i] = 255;
  return {};
}

// Expands RLE8 or RLE4 data into uncompressed 8-bit rows (stride rounded to 4 bytes, bottom-up as
// stored). Pixels the stream skips over (delta and early end codes) keep palette index 0.
std::expected<std::vector<std::uint8_t>, std::string> expand_rle(const Dib& h, std::span<const std::uint8_t> src,
                                                                std::uint32_t rows) {
  const std::uint64_t w = static_cast<std::uint64_t>(h.width);
  // Must equal the stride that read_dib_pixels works out for 8 bits per pixel, as the result is
  // handed to it: a width of 5 gives 8 in both.
  const std::uint64_t stride = (w + 3) / 4 * 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stride * rows), 0);
  const bool four = h.compression == kBiRle4;
  std::uint64_t x = 0, y = 0;
  std::size_t i = 0;
  // Writes outside the picture are dropped, but x still advances, so an overlong run is clipped at
  // the row's end and does not spill into the next row.
  auto put = [&](unsigned idx) {
    if (x < w && y < rows) out[static_cast<std::size_t>(y * stride + x)] = static_cast<std::uint8_t>(idx);
    ++x;
  };
  const auto cut = [] { return std::unexpected(std::string("The bitmap's pixels are cut short")); };
  while (y < rows) {
    // Every command is at least two bytes. A stream that runs out before the last row without an
    // end code is an error, while one that has filled all rows needs no end code.
    if (i + 2 > src.size()) return cut();
    const unsigned count = src[i], value = src[i + 1];
    i += 2;
    if (count > 0) {
      // A repeated run. In RLE4 the two halves of the byte alternate, high first: count 3 with
      // value 0x12 gives 1, 2, 1.
      for (unsigned k = 0; k < count; ++k) put(four ? (k % 2 ? value & 0x0F : value >> 4) : value);
    } else if (value == 0) {
      // Code 0 ends the row; code 1 below ends the bitmap.
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (i + 2 > src.size()) return cut();
      // Code 2 moves the position right and on by whole rows in stored order. It may leave the
      // picture: the loop then ends, or put drops the writes.
      x += src[i];
      y += src[i + 1];
      i += 2;
    } else {
      // A literal run of `value` pixels, padded to a 16-bit boundary.
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      if (i + bytes > src.size()) return cut();
      for (unsigned k = 0; k < value; ++k) put(four ? (k % 2 ? src[i + k / 2] & 0x0F : src[i + k / 2] >> 4) : src[i + k]);
      // Skips the padding byte after an odd byte count: 5 literal RLE4 pixels take 3 bytes plus 1.
      i += bytes + (bytes & 1);
    }
  }
  return out;
}

}  // namespace

// ---- BMP ----

std::expected<RasterHeader, std::string> bmp_header(std::span<const std::uint8_t> f) {
  // 14 bytes of file header plus the smallest DIB header, so that the subspan below is valid.
  if (f.size() < 14 + 12 || f[0] != 'B' || f[1] != 'M') return std::unexpected(std::string("Not a BMP file"));
  auto h = read_dib(f.subspan(14));
  if (!h) return std::unexpected(h.error());
  const std::uint64_t rows = static_cast<std::uint64_t>(h->height < 0 ? -h->height : h->height);
  // The layout chosen here fixes how many channels bmp_decode writes, so both must see the same
  // bytes. Alpha is kept for 32-bit pixels or when an alpha mask is stored.
  return RasterHeader{static_cast<std::uint32_t>(h->width), static_cast<std::uint32_t>(rows),
                      h->bpp == 32 || (h->bitfields && h->masks[3]) ? PixelLayout::Rgba8 : PixelLayout::Rgb8};
}

// Needs bytes that bmp_header has accepted, since the file header is not checked again, and an
// `out` already sized from its result: the row count and the layout are taken from `out`.
std::expected<void, std::string> bmp_decode(std::span<const std::uint8_t> f, Picture& out) {
  auto h = read_dib(f.subspan(14));
  if (!h) return std::unexpected(h.error());
  const std::uint32_t offset = le32(f, 10);
  // The palette follows the headers, plus the three masks when these lie outside a 40-byte header:
  // byte 54 without masks, 66 with them.
  const std::size_t pal_at = 14 + h->header_size + (h->bitfields && h->header_size == 40 ? 12 : 0);
  const unsigned entry = h->header_size == 12 ? 3 : 4;
  std::size_t pal_n = h->bpp <= 8 ? (h->colours ? h->colours : (1u << h->bpp)) : 0;
  std::span<const std::uint8_t> palette;
  if (pal_n) {
    if (pal_at > f.size()) return std::unexpected(std::string("The bitmap's palette is cut short"));
    // A palette cut short by the end of the file is clipped, not refused; indices past it come out
    // black.
    pal_n = std::min<std::size_t>(pal_n, (f.size() - pal_at) / entry);
    palette = f.subspan(pal_at, pal_n * entry);
  }
  if (offset > f.size()) return std::unexpected(std::string("The bitmap's pixels are cut short"));
  if (h->compression == kBiRle8 || h->compression == kBiRle4) {
    auto expanded = expand_rle(*h, f.subspan(offset), out.height);
    if (!expanded) return std::unexpected(expanded.error());
    // The expanded rows hold one index per byte, even from RLE4, so the pixel reader gets a copy
    // of the header that says 8-bit and uncompressed. The original palette still applies.
    Dib plain = *h;
    plain.bpp = 8;
    plain.compression = kBiRgb;
    return read_dib_pixels(plain, palette, entry, *expanded, out.height, out);
  }
  return read_dib_pixels(*h, palette, entry, f.subspan(offset), out.height, out);
}

std::expected<std::string, std::string> encode_bmp(const Picture& picture) {
  if (picture.layout != PixelLayout::Rgb8) return std::unexpected(std::string("BMP needs 8-bit RGB pixels"));
  // Three bytes a pixel, rounded up to a multiple of 4: a width of 5 gives 15, stored as 16.
  const std::uint64_t stride = (std::uint64_t{picture.width} * 3 + 3) / 4 * 4;
  // 54 is the 14-byte file header plus the 40-byte DIB header, and is also written below as the
  // offset of the pixels.
  const std::uint64_t size = 54 + stride * picture.height;
  // The file size has to fit an unsigned 32-bit field, and the sides signed ones, where a negative
  // height would mean top-down.
  if (size > UINT32_MAX || picture.width > INT32_MAX || picture.height > INT32_MAX)
    return std::unexpected(std::string("The picture is too large for BMP"));
  std::string s;
  s.reserve(static_cast<std::size_t>(size));
  s += "BM";
  put32(s, static_cast<std::uint32_t>(size));
  put32(s, 0);
  put32(s, 54);
  put32(s, 40);
  put32(s, picture.width);
  put32(s, picture.height);
  put16(s, 1);
  put16(s, 24);
  put32(s, kBiRgb);
  put32(s, static_cast<std::uint32_t>(stride * picture.height));
  put32(s, 2835);
  put32(s, 2835);
  put32(s, 0);
  put32(s, 0);
  for (std::uint32_t r = 0; r < picture.height; ++r) {
    // The height was written as positive, so the last picture row has to come first.
    const std::uint8_t* row = picture.data.data() + std::size_t{picture.height - 1 - r} * picture.row_bytes();
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      s.push_back(static_cast<char>(row[x * 3 + 2]));
      s.push_back(static_cast<char>(row[x * 3 + 1]));
      s.push_back(static_cast<char>(row[x * 3]));
    }
    s.append(static_cast<std::size_t>(stride - std::uint64_t{picture.width} * 3), '\0');
  }
  return s;
}

// ---- icon ----

std::expected<IcoEntry, std::string> ico_pick(std::span<const std::uint8_t> f) {
  // Type 1 is an icon; cursor files, which have type 2, are refused.
  if (f.size() < 6 || le16(f, 0) != 0 || le16(f, 2) != 1) return std::unexpected(std::string("Not an icon file"));
  const unsigned n = le16(f, 4);
  if (n == 0 || f.size() < 6 + 16ull * n) return std::unexpected(std::string("The icon directory is cut short"));
  std::optional<IcoEntry> best;
  std::uint64_t best_score = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::size_t at = 6 + 16 * i;
    // A side is stored in one byte, with 0 standing for 256.
    const std::uint32_t w = f[at] ? f[at] : 256, h = f[at + 1] ? f[at + 1] : 256;
    const std::uint32_t bpp = le16(f, at + 6), size = le32(f, at + 8), offset = le32(f, at + 12);
    // Entries that point outside the file are skipped, so one bad entry does not spoil the rest.
    // Subtracting, instead of adding offset and size, avoids a 32-bit overflow. The minimum size
    // also lets the four signature bytes below be read.
    if (offset > f.size() || size > f.size() - offset || size < 8) continue;
    // The area comes first and the depth only breaks ties, as it stays within the low 8 bits: 48 ×
    // 48 at 8 bits scores 589,832 and beats 32 × 32 at 32 bits with 262,176. On equal scores the
    // earlier entry stays.
    const std::uint64_t score = (std::uint64_t{w} * h << 8) | std::min<std::uint32_t>(bpp, 255);
    if (!best || score > best_score) {
      auto data = f.subspan(offset, size);
      best = IcoEntry{data, data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G'};
      best_score = score;
    }
  }
  if (!best) return std::unexpected(std::string("The icon holds no readable image"));
  return *best;
}

std::expected<RasterHeader, std::string> ico_dib_header(std::span<const std::uint8_t> dib) {
  auto h = read_dib(dib);
  if (!h) return std::unexpected(h.error());
  if (h->compression == kBiRle8 || h->compression == kBiRle4)
    return std::unexpected(std::string("Unsupported bitmap compression"));
  // The stored height counts the colour rows and the AND mask's rows together, so 64 means a
  // picture 32 rows high. A stored height of 1 halves to 0 and is refused.
  const std::int64_t rows = (h->height < 0 ? -h->height : h->height) / 2;
  if (rows <= 0) return std::unexpected(std::string("Bad icon size"));
  // Rgba8 at any depth, because the AND mask can make pixels transparent even where the colours
  // carry no alpha.
  return RasterHeader{static_cast<std::uint32_t>(h->width), static_cast<std::uint32_t>(rows), PixelLayout::Rgba8};
}

std::expected<void, std::string> ico_dib_decode(std::span<const std::uint8_t> dib, Picture& out) {
  auto h = read_dib(dib);
  if (!h) return std::unexpected(h.error());
  Dib hh = *h;
  // Replaces the doubled height; otherwise the mask's rows would count as colour rows.
  hh.height = static_cast<std::int64_t>(out.height);  // bottom-up, the AND mask follows
  const std::size_t pal_n = h->bpp <= 8 ? (h->colours ? h->colours : (1u << h->bpp)) : 0;
  const std::size_t pal_at = h->header_size + (h->bitfields && h->header_size == 40 ? 12 : 0);
  // Must be complete, unlike a BMP's palette: an icon's bitmap has no pixel offset, so the pixels
  // are found by stepping over the palette.
  if (pal_at + pal_n * 4 > dib.size()) return std::unexpected(std::string("The icon's palette is cut short"));
  auto palette = dib.subspan(pal_at, pal_n * 4);
  auto pixels = dib.subspan(pal_at + pal_n * 4);
  auto ok = read_dib_pixels(hh, palette, 4, pixels, out.height, out);
  if (!ok) return ok;
  // 32-bit images keep the alpha of their own pixels and their mask is not read.
  if (h->bpp < 32) {
    // The AND mask: 1 bit per pixel, rows padded to 32 bits, set bits transparent.
    const std::uint64_t xor_stride = ((std::uint64_t{out.width} * h->bpp + 31) / 32) * 4;
    // One bit a pixel, in whole 32-bit words: a width of 48 takes 8 bytes a row.
    const std::uint64_t and_stride = ((std::uint64_t{out.width} + 31) / 32) * 4;
    const std::uint64_t at = xor_stride * out.height;
    // An image whose mask is missing or cut short still decodes, with the alpha it has.
    if (at + and_stride * out.height <= pixels.size()) {
      for (std::uint32_t r = 0; r < out.height; ++r) {
        const std::uint8_t* m = pixels.data() + at + and_stride * r;
        // Mask rows are bottom-up like the colour rows, so they are flipped in the same way.
        std::uint8_t* d = out.data.data() + std::size_t{out.height - 1 - r} * out.row_bytes();
        for (std::uint32_t x = 0; x < out.width; ++x)
          if ((m[x / 8] >> (7 - x % 8)) & 1) d[x * 4 + 3] = 0;
      }
    }
  }
  return {};
}

// Writes an icon of a single image, stored as a whole PNG behind the 6-byte header and one 16-byte
// directory entry.
std::expected<std::string, std::string> encode_ico(const Picture& picture) {
  if (picture.layout != PixelLayout::Rgba8) return std::unexpected(std::string("Icons need 8-bit RGBA pixels"));
  if (picture.width > 256 || picture.height > 256 || !picture.width || !picture.height)
    return std::unexpected(std::string("An icon image is at most 256 \u00d7 256 pixels"));
  auto png = encode_png(picture);
  if (!png) return png;
  std::string s;
  put16(s, 0);
  put16(s, 1);
  put16(s, 1);
  // 256 does not fit the byte and is written as 0, which ico_pick turns back into 256.
  s.push_back(static_cast<char>(picture.width == 256 ? 0 : picture.width));
  s.push_back(static_cast<char>(picture.height == 256 ? 0 : picture.height));
  s.push_back(0);
  s.push_back(0);
  put16(s, 1);
  put16(s, 32);
  put32(s, static_cast<std::uint32_t>(png->size()));
  // The PNG starts right after the 6 + 16 bytes written so far.
  put32(s, 22);
  s += *png;
  return s;
}

// ---- TGA ----

namespace {

struct Tga {
  // read_tga fills these by position, so the order here and there must agree.
  unsigned id_len, map_type, type, map_first, map_len, map_bits, bpp, desc;
  std::uint32_t w, h;
};

std::expected<Tga, std::string> read_tga(std::span<const std::uint8_t> f) {
  if (f.size() < 18) return std::unexpected(std::string("Not a TGA file"));
  Tga t{f[0], f[1], f[2], le16(f, 3), le16(f, 5), f[7], f[16], f[17], le16(f, 12), le16(f, 14)};
  // Bit 3 of the type marks run-length data. Without it, 1 is colour-mapped, 2 true colour and 3
  // grey: type 10 gives 2.
  const unsigned base = t.type & ~8u;
  if ((t.type != 1 && t.type != 2 && t.type != 3 && t.type != 9 && t.type != 10 && t.type != 11) || t.map_type > 1)
    return std::unexpected(std::string("Not a TGA file"));
  if (t.w == 0 || t.h == 0) return std::unexpected(std::string("Bad TGA size"));
  if (base == 1 && (t.map_type != 1 || t.bpp != 8 || (t.map_bits != 15 && t.map_bits != 16 && t.map_bits != 24 &&
                                                      t.map_bits != 32)))
    return std::unexpected(std::string("Unsupported TGA colour map"));
  if (base == 2 && t.bpp != 15 && t.bpp != 16 && t.bpp != 24 && t.bpp != 32)
    return std::unexpected(std::string("Unsupported TGA depth"));
  if (base == 3 && t.bpp != 8 && t.bpp != 16) return std::unexpected(std::string("Unsupported TGA depth"));
  return t;
}

// Turns one stored colour into RGBA, for map entries and for true-colour pixels alike.
void tga_colour(const std::uint8_t* p, unsigned bits, std::uint8_t* rgba) {
  if (bits == 8) {
    rgba[0] = rgba[1] = rgba[2] = p[0];
    rgba[3] = 255;
  } else if (bits == 15 || bits == 16) {
    const unsigned v = p[0] | (p[1] << 8);
    // Each channel has 5 bits, so 31 becomes 255. The top bit is ignored and the colour is opaque.
    rgba[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
    rgba[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
    rgba[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
    rgba[3] = 255;
  } else {
    rgba[0] = p[2];
    rgba[1] = p[1];
    rgba[2] = p[0];
    rgba[3] = bits == 32 ? p[3] : 255;
  }
}

}  // namespace

std::expected<RasterHeader, std::string> tga_header(std::span<const std::uint8_t> f) {
  auto t = read_tga(f);
  if (!t) return std::unexpected(t.error());
  const unsigned base = t->type & ~8u;
  PixelLayout l = PixelLayout::Rgb8;
  // 16-bit grey is a grey byte followed by an alpha byte.
  if (base == 3) l = t->bpp == 16 ? PixelLayout::GreyAlpha8 : PixelLayout::Grey8;
  else if ((base == 2 && t->bpp == 32) || (base == 1 && t->map_bits == 32)) l = PixelLayout::Rgba8;
  return RasterHeader{t->w, t->h, l};
}

// `out` must be sized and laid out as tga_header reports for the same bytes. Pixels are first
// decoded in file order into a buffer, then copied to their places by the origin bits.
std::expected<void, std::string> tga_decode(std::span<const std::uint8_t> f, Picture& out) {
  auto t = read_tga(f);
  if (!t) return std::unexpected(t.error());
  const unsigned base = t->type & ~8u;
  std::size_t at = 18 + t->id_len;
  std::vector<std::uint8_t> map;  // RGBA entries
  // A map is stepped over even when the pixels don't use it, because the pixel data comes after
  // it.
  if (t->map_type == 1) {
    // Rounded up to whole bytes: 15 bits take 2.
    const unsigned eb = (t->map_bits + 7) / 8;
    if (at + std::size_t{t->map_len} * eb > f.size()) return std::unexpected(std::string("The TGA colour map is cut short"));
    map.resize(std::size_t{t->map_len} * 4);
    for (unsigned i = 0; i < t->map_len; ++i) tga_colour(f.data() + at + i * eb, t->map_bits, &map[i * 4]);
    at += std::size_t{t->map_len} * eb;
  }
  const unsigned pb = (t->bpp + 7) / 8;
  const std::size_t n = out.pixel_count();
  const unsigned out_ch = channel_count(out.layout);
  std::vector<std::uint8_t> px(n * out_ch);
  auto decode_one = [&](const std::uint8_t* p, std::uint8_t* d) {
    std::uint8_t rgba[4];
    if (base == 1) {
      const unsigned idx = p[0];
      // The map may begin at an index other than 0. An index below its start becomes UINT32_MAX,
      // which fails the next test, so it comes out opaque black like one past the end.
      const unsigned k = idx >= t->map_first ? idx - t->map_first : UINT32_MAX;
      if (k < t->map_len) std::memcpy(rgba, &map[k * 4], 4);
      else rgba[0] = rgba[1] = rgba[2] = 0, rgba[3] = 255;
    } else if (base == 3) {
      // Grey and alpha go in the first two places, so that the copy below takes one or both
      // according to the layout.
      rgba[0] = p[0];
      rgba[1] = t->bpp == 16 ? p[1] : 255;
    } else {
      tga_colour(p, t->bpp, rgba);
    }
    std::memcpy(d, rgba, out_ch);
  };
  std::size_t i = 0;
  if (t->type & 8) {
    while (i < n) {
      if (at >= f.size()) return std::unexpected(std::string("The TGA pixels are cut short"));
      const unsigned head = f[at++];
      // The low 7 bits hold the count less one, so 0x83 repeats one pixel 4 times. The count is
      // clipped to the pixels left, and a packet may run on into the next row.
      const std::size_t count = std::min<std::size_t>((head & 127) + 1, n - i);
      if (head & 128) {
        if (at + pb > f.size()) return std::unexpected(std::string("The TGA pixels are cut short"));
        for (std::size_t k = 0; k < count; ++k) decode_one(f.data() + at, &px[(i + k) * out_ch]);
        at += pb;
      } else {
        if (at + count * pb > f.size()) return std::unexpected(std::string("The TGA pixels are cut short"));
        for (std::size_t k = 0; k < count; ++k) decode_one(f.data() + at + k * pb, &px[(i + k) * out_ch]);
        at += count * pb;
      }
      i += count;
    }
  } else {
    if (at + n * pb > f.size()) return std::unexpected(std::string("The TGA pixels are cut short"));
    for (; i < n; ++i) decode_one(f.data() + at + i * pb, &px[i * out_ch]);
  }
  // Origin: bit 5 set means top row first; bit 4 set means right to left.
  const bool top = t->desc & 0x20, right = t->desc & 0x10;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // `sy` and `sx` are the place in file order of the pixel shown at (x, y).
    const std::uint32_t sy = top ? y : out.height - 1 - y;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t sx = right ? out.width - 1 - x : x;
      std::memcpy(out.data.data() + (std::size_t{y} * out.width + x) * out_ch,
                  &px[(std::size_t{sy} * out.width + sx) * out_ch], out_ch);
    }
  }
  return {};
}

std::expected<std::string, std::string> encode_tga(const Picture& picture) {
  if (picture.layout != PixelLayout::Rgba8) return std::unexpected(std::string("TGA needs 8-bit RGBA pixels"));
  if (picture.width > 65535 || picture.height > 65535 || !picture.width || !picture.height)
    return std::unexpected(std::string("TGA pictures are at most 65,535 pixels a side"));
  std::string s;
  s.push_back(0);
  s.push_back(0);
  s.push_back(10);  // run-length true colour
  s.append(5, '\0');
  put16(s, 0);
  put16(s, 0);
  put16(s, picture.width);
  put16(s, picture.height);
  s.push_back(32);
  s.push_back(0x28);  // top-left origin, 8 alpha bits
  auto bgra = [&](const std::uint8_t* p) {
    s.push_back(static_cast<char>(p[2]));
    s.push_back(static_cast<char>(p[1]));
    s.push_back(static_cast<char>(p[0]));
    s.push_back(static_cast<char>(p[3]));
  };
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.data.data() + std::size_t{y} * picture.row_bytes();
    std::uint32_t x = 0;
    // Packets never cross a row.
    while (x < picture.width) {
      // Counts the equal pixels from x on, at most 128, as the count less one has 7 bits.
      std::uint32_t run = 1;
      while (x + run < picture.width && run < 128 && std::memcmp(row + (x + run) * 4, row + x * 4, 4) == 0) ++run;
      if (run > 1) {
        // The high bit marks a repeat: a run of 5 is written as 0x84 and one pixel.
        s.push_back(static_cast<char>(0x80 | (run - 1)));
        bgra(row + x * 4);
        x += run;
        continue;
      }
      // A literal packet grows until the next pixel would start a run, so that the run gets its
      // own packet: for A B C C it stops at 2. The pixel at x is known to differ from its
      // neighbour, as no run was found there.
      std::uint32_t lit = 1;
      while (x + lit < picture.width && lit < 128 &&
             !(x + lit + 1 < picture.width && std::memcmp(row + (x + lit) * 4, row + (x + lit + 1) * 4, 4) == 0))
        ++lit;
      s.push_back(static_cast<char>(lit - 1));
      for (std::uint32_t k = 0; k < lit; ++k) bgra(row + (x + k) * 4);
      x += lit;
    }
  }
  return s;
}

}  // namespace ostl::images
