// BMP: reading (with RLE8 and RLE4) and writing 24-bit files.
#include "images/bmp.hpp"

#include <algorithm>

#include "images/dib.hpp"
#include "images/images.hpp"
#include "images/le_bytes.hpp"

namespace ostl::images {

std::expected<RasterHeader, std::string> bmp_header(std::span<const std::uint8_t> f) {
  // 14 bytes of file header plus 12 for the smallest bitmap header.
  if (f.size() < 14 + 12 || f[0] != 'B' || f[1] != 'M') return std::unexpected(std::string("Not a BMP file"));
  auto h = read_dib(f.subspan(14));
  if (!h) return std::unexpected(h.error());
  // A negative height marks rows stored from the top down; the picture's size is its absolute
  // value.
  const std::uint64_t rows = static_cast<std::uint64_t>(h->height < 0 ? -h->height : h->height);
  return RasterHeader{static_cast<std::uint32_t>(h->width), static_cast<std::uint32_t>(rows),
                      h->bpp == 32 || (h->bitfields && h->masks[3]) ? PixelLayout::Rgba8 : PixelLayout::Rgb8};
}

// Expects a file that bmp_header has accepted, since the first 14 bytes are skipped without a
// length check, and a picture already sized from that header, since its height drives the reading.
std::expected<void, std::string> bmp_decode(std::span<const std::uint8_t> f, Picture& out) {
  auto h = read_dib(f.subspan(14));
  if (!h) return std::unexpected(h.error());
  const std::uint32_t offset = le32(f, 10);
  // The palette follows the headers. With a 40-byte header and bit fields, 12 bytes of colour
  // masks come in between, so it starts at 14 + 40 + 12 = 66.
  const std::size_t pal_at = 14 + h->header_size + (h->bitfields && h->header_size == 40 ? 12 : 0);
  const unsigned entry = h->header_size == 12 ? 3 : 4;
  // A colour count of zero stands for the full palette, 256 entries at 8 bits.
  std::size_t pal_n = h->bpp <= 8 ? (h->colours ? h->colours : (1u << h->bpp)) : 0;
  std::span<const std::uint8_t> palette;
  if (pal_n) {
    if (pal_at > f.size()) return std::unexpected(std::string("The bitmap's palette is cut short"));
    // A palette that runs past the end of the file is cut to the whole entries present.
    pal_n = std::min<std::size_t>(pal_n, (f.size() - pal_at) / entry);
    palette = f.subspan(pal_at, pal_n * entry);
  }
  if (offset > f.size()) return std::unexpected(std::string("The bitmap's pixels are cut short"));
  if (h->compression == kBiRle8 || h->compression == kBiRle4) {
    auto expanded = expand_rle(*h, f.subspan(offset), out.height);
    if (!expanded) return std::unexpected(expanded.error());
    // Expanded run-length pixels take one byte per index, for RLE4 too, so the header copy
    // describes them as plain 8-bit rows.
    Dib plain = *h;
    plain.bpp = 8;
    plain.compression = kBiRgb;
    return read_dib_pixels(plain, palette, entry, *expanded, out.height, out);
  }
  return read_dib_pixels(*h, palette, entry, f.subspan(offset), out.height, out);
}

std::expected<std::string, std::string> encode_bmp(const Picture& picture) {
  if (picture.layout != PixelLayout::Rgb8) return std::unexpected(std::string("BMP needs 8-bit RGB pixels"));
  // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in 16.
  const std::uint64_t stride = (std::uint64_t{picture.width} * 3 + 3) / 4 * 4;
  const std::uint64_t size = 54 + stride * picture.height;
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
  // A positive height means the bottom row is stored first, which is why the loop below starts
  // from the last row.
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
    const std::uint8_t* row = picture.data.data() + std::size_t{picture.height - 1 - r} * picture.row_bytes();
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // BMP stores blue, green, red.
      s.push_back(static_cast<char>(row[x * 3 + 2]));
      s.push_back(static_cast<char>(row[x * 3 + 1]));
      s.push_back(static_cast<char>(row[x * 3]));
    }
    s.append(static_cast<std::size_t>(stride - std::uint64_t{picture.width} * 3), '\0');
  }
  return s;
}

}  // namespace ostl::images
