// TGA: reading (colour-mapped, true colour and grey, with or without RLE) and writing RLE true colour.
#include "images/tga.hpp"

#include <algorithm>
#include <cstring>

#include "images/images.hpp"
#include "images/le_bytes.hpp"

namespace ostl::images {

namespace {

// The header's fields as numbers. map_first is the pixel value that the first stored map colour
// stands for, and map_bits and bpp are sizes in bits. The order matters: read_tga fills the
// members by position, and w and h come last although they stand before bpp and desc in the file.
struct Tga {
  unsigned id_len, map_type, type, map_first, map_len, map_bits, bpp, desc;
  std::uint32_t w, h;
};

// Reads the 18-byte header and refuses kinds that tga_decode can't handle. It checks nothing after
// the header: the lengths of map and pixels are checked while decoding.
std::expected<Tga, std::string> read_tga(std::span<const std::uint8_t> f) {
  if (f.size() < 18) return std::unexpected(std::string("Not a TGA file"));
  Tga t{f[0], f[1], f[2], le16(f, 3), le16(f, 5), f[7], f[16], f[17], le16(f, 12), le16(f, 14)};
  // Bit 3 of the type marks run-length packing, so clearing it leaves the kind alone: 9, 10 and 11
  // become 1, 2 and 3.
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

// Turns one stored colour into four RGBA bytes; the file keeps colours as blue, green, red.
void tga_colour(const std::uint8_t* p, unsigned bits, std::uint8_t* rgba) {
  if (bits == 8) {
    rgba[0] = rgba[1] = rgba[2] = p[0];
    rgba[3] = 255;
  } else if (bits == 15 || bits == 16) {
    // Little-endian, five bits a channel with red on top. Each is stretched to 0-255: 31 gives 255
    // and 16 gives 16 * 255 / 31 = 131. The top bit is ignored.
    const unsigned v = p[0] | (p[1] << 8);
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

// The layout has alpha only where a stored colour has its own alpha byte; 15 and 16-bit colours
// come out as RGB.
std::expected<RasterHeader, std::string> tga_header(std::span<const std::uint8_t> f) {
  auto t = read_tga(f);
  if (!t) return std::unexpected(t.error());
  const unsigned base = t->type & ~8u;
  PixelLayout l = PixelLayout::Rgb8;
  if (base == 3) l = t->bpp == 16 ? PixelLayout::GreyAlpha8 : PixelLayout::Grey8;
  else if ((base == 2 && t->bpp == 32) || (base == 1 && t->map_bits == 32)) l = PixelLayout::Rgba8;
  return RasterHeader{t->w, t->h, l};
}

// Needs out set up with the size and layout from tga_header: the pixel count and the channels are
// taken from it, and its data is written in place.
std::expected<void, std::string> tga_decode(std::span<const std::uint8_t> f, Picture& out) {
  auto t = read_tga(f);
  if (!t) return std::unexpected(t.error());
  const unsigned base = t->type & ~8u;
  std::size_t at = 18 + t->id_len;
  std::vector<std::uint8_t> map;  // RGBA entries
  // A true colour or grey file may carry a map too. It has to be stepped over here, or its bytes
  // would be read as pixels.
  if (t->map_type == 1) {
    const unsigned eb = (t->map_bits + 7) / 8;
    if (at + std::size_t{t->map_len} * eb > f.size()) return std::unexpected(std::string("The TGA colour map is cut short"));
    map.resize(std::size_t{t->map_len} * 4);
    for (unsigned i = 0; i < t->map_len; ++i) tga_colour(f.data() + at + i * eb, t->map_bits, &map[i * 4]);
    at += std::size_t{t->map_len} * eb;
  }
  // Rounds up to whole bytes, so 15-bit pixels take 2.
  const unsigned pb = (t->bpp + 7) / 8;
  const std::size_t n = out.pixel_count();
  const unsigned out_ch = channel_count(out.layout);
  // Pixels are first unpacked in file order and only put in place at the end, so packets may run
  // across rows whatever the origin.
  std::vector<std::uint8_t> px(n * out_ch);
  auto decode_one = [&](const std::uint8_t* p, std::uint8_t* d) {
    std::uint8_t rgba[4];
    if (base == 1) {
      const unsigned idx = p[0];
      // Values below the map's start get an index that fails the next test. With map_first 10 and
      // map_len 5, pixel 12 reads entry 2, while 4 and 15 become opaque black.
      const unsigned k = idx >= t->map_first ? idx - t->map_first : UINT32_MAX;
      if (k < t->map_len) std::memcpy(rgba, &map[k * 4], 4);
      else rgba[0] = rgba[1] = rgba[2] = 0, rgba[3] = 255;
    } else if (base == 3) {
      rgba[0] = p[0];
      rgba[1] = t->bpp == 16 ? p[1] : 255;
    } else {
      tga_colour(p, t->bpp, rgba);
    }
    // Copies only the channels the layout has, so alpha is dropped for RGB and a grey pixel takes
    // just the first one or two bytes.
    std::memcpy(d, rgba, out_ch);
  };
  std::size_t i = 0;
  if (t->type & 8) {
    while (i < n) {
      if (at >= f.size()) return std::unexpected(std::string("The TGA pixels are cut short"));
      const unsigned head = f[at++];
      // The low seven bits hold the count less one: 0x85 is a run of 6. The count is cut to the
      // pixels still wanted, so a last packet that is too long can't write past px.
      const std::size_t count = std::min<std::size_t>((head & 127) + 1, n - i);
      if (head & 128) {
        if (at + pb > f.size()) return std::unexpected(std::string("The TGA pixels are cut short"));
        // A run stores one pixel for all its repeats, so at moves on by a single pixel afterwards.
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
    // Without bit 5 the file starts at the bottom: in a picture 4 high, row 0 comes from stored
    // row 3.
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
  // The colour map's start, length and entry size, all zero because there is no map. The two
  // 16-bit zeros after them are the picture's origin.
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
      // A packet holds at most 128 pixels, as its count less one has to fit in seven bits.
      std::uint32_t run = 1;
      while (x + run < picture.width && run < 128 && std::memcmp(row + (x + run) * 4, row + x * 4, 4) == 0) ++run;
      if (run > 1) {
        s.push_back(static_cast<char>(0x80 | (run - 1)));
        bgra(row + x * 4);
        x += run;
        continue;
      }
      std::uint32_t lit = 1;
      // Stops before a pixel that equals the one after it, so that the pair can start a run. The
      // row A B C C C becomes 0x01 A B, then 0x82 C.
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
