// The thumbnails of the history's pictures and of saved items: a box-filtered copy within a bound,
// over white where the picture is transparent, as a JPEG data URL.
#include "clipboard/clipboard.hpp"

#include <algorithm>
#include <cmath>

#include "core/encode.hpp"
#include "images/images.hpp"

namespace ostl::clipboard {

// Either side being zero is allowed: the output then has at least one pixel per side, and each of
// its pixels is written white. The picture must already be four bytes per pixel, because rows are
// stepped through in fours whatever its layout field says.
std::expected<std::string, std::string> thumbnail_data_url(const RgbaPicture& picture, std::uint32_t bound) {
  const std::uint32_t w = picture.width, h = picture.height;
  std::uint32_t tw = std::max<std::uint32_t>(w, 1), th = std::max<std::uint32_t>(h, 1);
  if (w > bound || h > bound) {
    // The longer side decides one scale for both, so 400x200 with a bound of 100 gives 100x50. The
    // floor of 1 keeps a 1000x1 picture at 100x1 where rounding alone would give a height of 0.
    const double s = static_cast<double>(bound) / static_cast<double>(std::max(w, h));
    tw = static_cast<std::uint32_t>(std::max(1.0, std::round(w * s)));
    th = static_cast<std::uint32_t>(std::max(1.0, std::round(h * s)));
  }
  images::Picture out = images::blank_picture(tw, th, images::PixelLayout::Rgb8);
  const float rx = static_cast<float>(w) / static_cast<float>(tw);
  const float ry = static_cast<float>(h) / static_cast<float>(th);
  const std::uint8_t* src = picture.data.data();
  for (std::uint32_t y = 0; y < th; ++y) {
    // Box edges are rounded up at both ends so that neighbouring boxes meet without overlap: 5
    // rows into 2 gives a ratio of 2.5, and the boxes cover rows 0 to 2 and 3 to 4.
    std::uint32_t y0 = static_cast<std::uint32_t>(std::ceil(static_cast<float>(y) * ry));
    std::uint32_t y1 = static_cast<std::uint32_t>(std::ceil(static_cast<float>(y) * ry + ry));
    // The clamps keep the box inside the picture and at least one row high, whatever the float
    // products round to.
    y0 = std::min(y0, h ? h - 1 : 0);
    y1 = std::min(std::max(y1, y0 + 1), std::max<std::uint32_t>(h, 1));
    for (std::uint32_t x = 0; x < tw; ++x) {
      std::uint32_t x0 = static_cast<std::uint32_t>(std::ceil(static_cast<float>(x) * rx));
      std::uint32_t x1 = static_cast<std::uint32_t>(std::ceil(static_cast<float>(x) * rx + rx));
      x0 = std::min(x0, w ? w - 1 : 0);
      x1 = std::min(std::max(x1, x0 + 1), std::max<std::uint32_t>(w, 1));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      std::uint64_t n = 0;
      if (w && h) {
        for (std::uint32_t yy = y0; yy < y1; ++yy) {
          const std::uint8_t* row = src + (std::size_t{yy} * w) * 4;
          for (std::uint32_t xx = x0; xx < x1; ++xx) {
            for (int c = 0; c < 4; ++c) sum[c] += row[std::size_t{xx} * 4 + c];
            ++n;
          }
        }
      }
      std::uint8_t* px = out.data.data() + (std::size_t{y} * tw + x) * 3;
      if (n == 0) {
        px[0] = px[1] = px[2] = 255;
        continue;
      }
      std::uint32_t v[4];
      // Adding half the count before dividing rounds the average to nearest instead of down.
      for (int c = 0; c < 4; ++c) v[c] = static_cast<std::uint32_t>((sum[c] + n / 2) / n);
      // The weights v[3] and 255 - v[3] add up to 255, so the result stays in a byte: black at
      // alpha 128 over white gives 127 * 255 / 255 = 127.
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((v[c] * v[3] + (255 - v[3]) * 255) / 255);
    }
  }
  auto jpeg = images::encode_jpeg(out, 82);
  if (!jpeg) return std::unexpected(jpeg.error());
  return "data:image/jpeg;base64," + core::encode::base64(*jpeg);
}

std::optional<std::string> make_saved_thumb(const RgbaPicture& picture) {
  const RgbaPicture rgba = picture.layout == images::PixelLayout::Rgba8 ? picture : images::to_rgba8(picture);
  auto t = thumbnail_data_url(rgba, kSavedThumbBound);
  // The reason for a failed encoding is dropped here; the caller only learns that there is no
  // thumbnail.
  if (!t) return std::nullopt;
  return std::move(*t);
}

}  // namespace ostl::clipboard
