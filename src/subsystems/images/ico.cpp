// Icons: the largest image of the directory read (PNG or DIB with its mask); one PNG image written.
#include "images/ico.hpp"

#include <algorithm>
#include <optional>

#include "images/dib.hpp"
#include "images/images.hpp"
#include "images/le_bytes.hpp"

namespace ostl::images {

// Reads an icon in two steps and writes one in a single step. The directory scan picks the best
// entry and returns a view into the file's bytes, which must outlive it. For a DIB entry, the
// header function gives the real size, and the decoder then fills an Rgba8 picture already
// allocated at that size. Writing puts a one-entry directory in front of a PNG.
std::expected<IcoEntry, std::string> ico_pick(std::span<const std::uint8_t> f) {
  if (f.size() < 6 || le16(f, 0) != 0 || le16(f, 2) != 1) return std::unexpected(std::string("Not an icon file"));
  const unsigned n = le16(f, 4);
  if (n == 0 || f.size() < 6 + 16ull * n) return std::unexpected(std::string("The icon directory is cut short"));
  std::optional<IcoEntry> best;
  std::uint64_t best_score = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::size_t at = 6 + 16 * i;
    // The directory stores each side in one byte, with 0 standing for 256.
    const std::uint32_t w = f[at] ? f[at] : 256, h = f[at + 1] ? f[at + 1] : 256;
    const std::uint32_t bpp = le16(f, at + 6), size = le32(f, at + 8), offset = le32(f, at + 12);
    // Testing the offset first keeps the subtraction from wrapping. A bad entry is skipped so that
    // others can still be used, and the minimum of 8 bytes covers the signature test below.
    if (offset > f.size() || size > f.size() - offset || size < 8) continue;
    // Area decides and depth breaks ties: 32 × 32 scores 262176 at 32 bits and 262168 at 24. The
    // cap at 255 keeps depth out of the area's bits; on equal scores the earlier entry stays.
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
  // The stored height counts colour and mask rows together, so 64 means 32 picture rows; a height
  // of 1 halves to 0 and is refused.
  const std::int64_t rows = (h->height < 0 ? -h->height : h->height) / 2;
  if (rows <= 0) return std::unexpected(std::string("Bad icon size"));
  return RasterHeader{static_cast<std::uint32_t>(h->width), static_cast<std::uint32_t>(rows), PixelLayout::Rgba8};
}

std::expected<void, std::string> ico_dib_decode(std::span<const std::uint8_t> dib, Picture& out) {
  auto h = read_dib(dib);
  if (!h) return std::unexpected(h.error());
  Dib hh = *h;
  hh.height = static_cast<std::int64_t>(out.height);  // bottom-up, the AND mask follows
  // A colour count of 0 means the full palette: at 4 bits, 16 entries or 64 bytes.
  const std::size_t pal_n = h->bpp <= 8 ? (h->colours ? h->colours : (1u << h->bpp)) : 0;
  // With a 40-byte header the three colour masks follow it as 12 extra bytes; longer headers
  // contain them.
  const std::size_t pal_at = h->header_size + (h->bitfields && h->header_size == 40 ? 12 : 0);
  if (pal_at + pal_n * 4 > dib.size()) return std::unexpected(std::string("The icon's palette is cut short"));
  auto palette = dib.subspan(pal_at, pal_n * 4);
  auto pixels = dib.subspan(pal_at + pal_n * 4);
  auto ok = read_dib_pixels(hh, palette, 4, pixels, out.height, out);
  if (!ok) return ok;
  if (h->bpp < 32) {
    // The AND mask: 1 bit per pixel, rows padded to 32 bits, set bits transparent.
    const std::uint64_t xor_stride = ((std::uint64_t{out.width} * h->bpp + 31) / 32) * 4;
    // A width of 33 needs two 32-bit words, so 8 bytes a row.
    const std::uint64_t and_stride = ((std::uint64_t{out.width} + 31) / 32) * 4;
    const std::uint64_t at = xor_stride * out.height;
    // If the mask is missing or cut short, the decoded pixels are kept as they are and no error is
    // raised.
    if (at + and_stride * out.height <= pixels.size()) {
      for (std::uint32_t r = 0; r < out.height; ++r) {
        const std::uint8_t* m = pixels.data() + at + and_stride * r;
        // Mask rows run bottom-up too, so row 0 belongs to the picture's last row.
        std::uint8_t* d = out.data.data() + std::size_t{out.height - 1 - r} * out.row_bytes();
        for (std::uint32_t x = 0; x < out.width; ++x)
          if ((m[x / 8] >> (7 - x % 8)) & 1) d[x * 4 + 3] = 0;
      }
    }
  }
  return {};
}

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
  // 256 doesn't fit in a byte and is written as 0, which ico_pick reads back as 256.
  s.push_back(static_cast<char>(picture.width == 256 ? 0 : picture.width));
  s.push_back(static_cast<char>(picture.height == 256 ? 0 : picture.height));
  s.push_back(0);
  s.push_back(0);
  put16(s, 1);
  put16(s, 32);
  put32(s, static_cast<std::uint32_t>(png->size()));
  // The image data starts at 22, after the 6-byte header and one 16-byte entry.
  put32(s, 22);
  s += *png;
  return s;
}

}  // namespace ostl::images
