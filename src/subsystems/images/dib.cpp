// The device-independent bitmap: header fields, bit masks, palettes, RLE8 and RLE4.
#include "images/dib.hpp"

#include <algorithm>
#include <cstring>

#include "images/le_bytes.hpp"

namespace ostl::images {

// Reads either the 12-byte header or one of 40 to 124 bytes, then puts both through the same
// checks, so read_dib_pixels can rely on a positive width, a non-zero height and a known depth.
std::expected<Dib, std::string> read_dib(std::span<const std::uint8_t> d) {
  if (d.size() < 12) return std::unexpected(std::string("The bitmap header is cut short"));
  Dib h;
  h.header_size = le32(d, 0);
  if (h.header_size == 12) {
    h.width = le16(d, 4);
    // The 16-bit height is read as signed, so here too a negative value means rows stored from the
    // top down.
    h.height = static_cast<std::int16_t>(le16(d, 6));
    h.bpp = le16(d, 10);
  } else if (h.header_size >= 40 && h.header_size <= 124 && d.size() >= h.header_size) {
    h.width = static_cast<std::int32_t>(le32(d, 4));
    h.height = static_cast<std::int32_t>(le32(d, 8));
    h.bpp = le16(d, 14);
    h.compression = le32(d, 16);
    h.colours = le32(d, 32);
    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
      h.bitfields = true;
      // Masks start at offset 40 in both cases: inside a header of 52 bytes or more, or directly
      // behind a 40-byte one.
      std::size_t at = 40;
      // A short header needs 12 more bytes for its three colour masks; longer ones have been
      // checked to be present in full.
      if (h.header_size < 52 && d.size() < 40 + 12) return std::unexpected(std::string("The bitmap masks are missing"));
      for (int i = 0; i < (h.compression == kBiAlphaBitfields || h.header_size >= 56 ? 4 : 3); ++i, at += 4)
        if (at + 4 <= d.size()) h.masks[i] = le32(d, at);
    } else if (h.header_size >= 56) {
      // Without bit fields only the alpha mask is taken, from its place at offset 52.
      h.masks[3] = le32(d, 52);
    }
  } else {
    return std::unexpected(std::string("Unknown bitmap header"));
  }
  // The smallest 32-bit value is refused because its positive counterpart doesn't exist, so
  // negating a top-down height would overflow.
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return std::unexpected(std::string("Bad bitmap size"));
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
    return std::unexpected(std::string("Unsupported bitmap depth"));
  // Each run-length kind is valid only with its own depth; RLE8 with 4 bits per pixel ends up as
  // unsupported compression below.
  const bool rle = (h.compression == kBiRle8 && h.bpp == 8) || (h.compression == kBiRle4 && h.bpp == 4);
  if (rle && h.height < 0) return std::unexpected(std::string("A run-length bitmap can't be stored top-down"));
  if (h.compression != kBiRgb && !h.bitfields && !rle)
    return std::unexpected(std::string("Unsupported bitmap compression"));
  return h;
}

namespace {

// Counts the zero bits below the mask: 0x03E0 gives 5. Testing m as well ends the loop for an
// empty mask.
unsigned mask_shift(std::uint32_t m) {
  unsigned s = 0;
  while (m && !(m & 1)) {
    m >>= 1;
    ++s;
  }
  return s;
}
std::uint8_t mask_value(std::uint32_t px, std::uint32_t m) {
  // An empty mask would make max zero and the division below fail.
  if (!m) return 0;
  const unsigned s = mask_shift(m);
  const std::uint32_t v = (px & m) >> s, max = m >> s;
  // Scales the field to 0 to 255 with rounding. With mask 0x7C00 max is 31, so 16 becomes (4080 +
  // 15) / 31 = 132, and 31 becomes 255.
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

std::expected<void, std::string> read_dib_pixels(const Dib& h, std::span<const std::uint8_t> palette,
                                                 unsigned entry, std::span<const std::uint8_t> pixels,
                                                 std::uint32_t rows, Picture& out) {
  const std::uint64_t w = static_cast<std::uint64_t>(h.width);
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so 16
  // bytes.
  const std::uint64_t stride = ((w * h.bpp + 31) / 32) * 4;
  // This one check keeps every row read in the loop within the pixel data.
  if (stride * rows > pixels.size()) return std::unexpected(std::string("The bitmap's pixels are cut short"));
  const bool top_down = h.height < 0;
  const unsigned out_ch = channel_count(out.layout);
  // Only whole entries count, and an entry size of 0 means there is no palette.
  const std::size_t pal_n = entry ? palette.size() / entry : 0;
  bool any_alpha = false;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* src = pixels.data() + stride * r;
    // Rows are stored from the bottom up unless the height is negative; of 10 rows, stored row 0
    // becomes row 9.
    const std::uint32_t y = top_down ? r : rows - 1 - r;
    std::uint8_t* d = out.data.data() + std::size_t{y} * out.row_bytes();
    for (std::uint64_t x = 0; x < w; ++x, d += out_ch) {
      // Opaque black is the default, and it stays for an index beyond the palette's end.
      std::uint8_t rgba[4] = {0, 0, 0, 255};
      if (h.bpp <= 8) {
        const unsigned per = 8 / h.bpp;
        const unsigned byte = src[x / per];
        // The leftmost pixel sits in the highest bits: at 4 bits per pixel, x = 0 shifts by 4 and
        // x = 1 by 0.
        const unsigned shift = 8 - h.bpp * (x % per + 1);
        const unsigned idx = (byte >> shift) & ((1u << h.bpp) - 1);
        if (idx < pal_n) {
          const std::uint8_t* p = palette.data() + idx * entry;
          // Palette entries are stored blue, green, red, as are 24-bit pixels, so the order is
          // turned round.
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
          if (h.bitfields) std::memcpy(m, h.masks, sizeof m);
          else m[0] = 0x7C00, m[1] = 0x03E0, m[2] = 0x001F, m[3] = 0;
        } else {
          px = src[x * 4] | (src[x * 4 + 1] << 8) | (src[x * 4 + 2] << 16) | (std::uint32_t{src[x * 4 + 3]} << 24);
          if (h.bitfields) std::memcpy(m, h.masks, sizeof m);
          else m[0] = 0xFF0000, m[1] = 0xFF00, m[2] = 0xFF, m[3] = 0xFF000000;
        }
        rgba[0] = mask_value(px, m[0]);
        rgba[1] = mask_value(px, m[1]);
        rgba[2] = mask_value(px, m[2]);
        rgba[3] = m[3] ? mask_value(px, m[3]) : 255;
        if (rgba[3] != 0) any_alpha = true;
      }
      // Copies only as many channels as the output has, so alpha is dropped for a three-channel
      // picture.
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
  const std::uint64_t stride = (w + 3) / 4 * 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stride * rows), 0);
  const bool four = h.compression == kBiRle4;
  std::uint64_t x = 0, y = 0;
  std::size_t i = 0;
  // Pixels past the row's end or the last row are dropped, but x still advances, so an overlong
  // run can't write outside the buffer or spill into the next row.
  auto put = [&](unsigned idx) {
    if (x < w && y < rows) out[static_cast<std::size_t>(y * stride + x)] = static_cast<std::uint8_t>(idx);
    ++x;
  };
  const auto cut = [] { return std::unexpected(std::string("The bitmap's pixels are cut short")); };
  while (y < rows) {
    // Data that stops before an end code or the last row is an error, not a partly filled picture.
    if (i + 2 > src.size()) return cut();
    const unsigned count = src[i], value = src[i + 1];
    i += 2;
    if (count > 0) {
      // In RLE4 the two halves of the byte alternate, high half first: a count of 3 with value
      // 0x12 gives 1, 2, 1.
      for (unsigned k = 0; k < count; ++k) put(four ? (k % 2 ? value & 0x0F : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (i + 2 > src.size()) return cut();
      // A jump may leave the picture: put then drops the pixels, and a y beyond the last row ends
      // the loop.
      x += src[i];
      y += src[i + 1];
      i += 2;
    } else {
      // A literal run of `value` pixels, padded to a 16-bit boundary.
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      if (i + bytes > src.size()) return cut();
      for (unsigned k = 0; k < value; ++k) put(four ? (k % 2 ? src[i + k / 2] & 0x0F : src[i + k / 2] >> 4) : src[i + k]);
      // Five RLE4 pixels take 3 bytes, so one padding byte is skipped as well.
      i += bytes + (bytes & 1);
    }
  }
  return out;
}

}  // namespace ostl::images
