#pragma once
// Pictures drawn in code for the tests, and small file helpers.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "images/images.hpp"
#include "core/process.hpp"
#include "platform/testing.hpp"

namespace ostl::images::testing {

using platform::testing::TempDir;

// Every pixel unique: R = x, G = y, B = x * 7 + y * 13 (mod 256), A = 255 - (x + y) % 7.
inline Picture coordinate_picture(std::uint32_t w, std::uint32_t h, PixelLayout layout = PixelLayout::Rgba8) {
  Picture p = blank_picture(w, h, layout);
  const unsigned ch = channel_count(layout);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* d = p.data.data() + (std::size_t{y} * w + x) * ch;
      const std::uint8_t v[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                 static_cast<std::uint8_t>(x * 7 + y * 13), static_cast<std::uint8_t>(255 - (x + y) % 7)};
      for (unsigned c = 0; c < ch; ++c) d[c] = v[c];
    }
  return p;
}

inline Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                     std::uint8_t a = 255) {
  Picture p = blank_picture(w, h, PixelLayout::Rgba8);
  for (std::size_t i = 0; i < p.data.size(); i += 4) {
    p.data[i] = r;
    p.data[i + 1] = g;
    p.data[i + 2] = b;
    p.data[i + 3] = a;
  }
  return p;
}

// A photo-like picture: smooth gradients plus a little texture, so JPEG sizes vary with quality.
inline Picture photo(std::uint32_t w, std::uint32_t h) {
  Picture p = blank_picture(w, h, PixelLayout::Rgb8);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      std::uint8_t* d = p.data.data() + (std::size_t{y} * w + x) * 3;
      const int noise = static_cast<int>((seed >> 16) % 40) - 20;
      d[0] = static_cast<std::uint8_t>(std::clamp<int>(x * 255 / w + noise, 0, 255));
      d[1] = static_cast<std::uint8_t>(std::clamp<int>(y * 255 / h + noise, 0, 255));
      d[2] = static_cast<std::uint8_t>(std::clamp<int>(((x / 8 + y / 8) % 2) * 200 + noise, 0, 255));
    }
  return p;
}

// An APP1 segment holding an EXIF block with only the orientation tag.
inline std::string exif_app1(unsigned orientation) {
  std::string tiff = std::string("II*\0\x08\0\0\0", 8);
  tiff += std::string("\x01\x00", 2);                                     // one entry
  tiff += std::string("\x12\x01\x03\x00\x01\x00\x00\x00", 8);             // 274, SHORT, 1
  tiff += std::string(1, static_cast<char>(orientation)) + std::string(3, '\0');
  tiff += std::string(4, '\0');                                           // no next IFD
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t len = body.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + body;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline const std::uint8_t* px(const Picture& p, std::uint32_t x, std::uint32_t y) {
  return p.data.data() + (std::size_t{y} * p.width + x) * pixel_bytes(p.layout);
}

// Runs an outside judge (qpdf, pdftoppm, ImageMagick) and keeps what it printed.
struct Ran {
  int code = -1;
  std::string out, err;
};

inline Ran run(std::vector<std::string> argv) {
  core::ProcessSpec spec;
  spec.argv = std::move(argv);
  auto r = core::run_process(spec);
  if (!r) return {};
  return {r->exit_code, r->out, r->err};
}

}  // namespace ostl::images::testing
