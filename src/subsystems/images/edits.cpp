// The pixel edits of one ImageOptions record and the named effects.
#include <cmath>
#include <cstring>
#include <vector>

#include "images/images.hpp"
#include "images/pixels.hpp"

namespace ostl::images {

namespace {

// Applies an ImageOptions record to a picture in a fixed chain: shrink, centre crop, pad onto
// white, turn or flip, then a named effect. Each step takes the picture the step before left, so
// the crop and pad ratios are met before a quarter turn swaps the sides. The effects work on
// samples through templates that with_sample_type picks from the layout, so one body serves
// integer and float pictures. Sizes are rounded here and kept between 1 and the 32-bit maximum; a
// NaN also gives 1, because it fails the first test.
std::uint32_t at_least_1(double v) {
  const double r = round_half_away(v);
  if (!(r >= 1)) return 1;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

// Pads onto opaque white (the canvas size is the caller's).
Picture pad_on_white(const Picture& p, std::uint32_t cw, std::uint32_t ch) {
  // Needs cw and ch no smaller than the picture, or the unsigned offsets below would wrap.
  Picture canvas = blank_picture(cw, ch, PixelLayout::Rgba8);
  std::memset(canvas.data.data(), 255, canvas.data.size());
  draw_over(canvas, to_rgba8(p), (cw - p.width) / 2, (ch - p.height) / 2);
  return canvas;
}

}  // namespace

// Gives the target size, or nothing when the picture should keep its own. A max_width below the
// width wins over scale; one that is zero or not below it falls through to scale, so width 400
// with max_width 800 and scale 0.5 gives 200.
std::optional<std::pair<std::uint32_t, std::uint32_t>> shrink_size(std::uint32_t width, std::uint32_t height,
                                                                   const ImageOptions& o) {
  const std::uint64_t W0 = width, H0 = height;
  if (W0 == 0 || H0 == 0) return std::nullopt;
  std::optional<std::uint32_t> tw;
  if (o.max_width && *o.max_width != 0 && *o.max_width < W0) {
    tw = *o.max_width;
  } else if (o.scale && *o.scale > 0.0f && *o.scale < 1.0f) {
    const float w = *o.scale * static_cast<float>(W0);
    tw = at_least_1(w);
  }
  if (!tw) return std::nullopt;
  // The height follows from the rounded width: 1000x333 shrunk to 500 wide gives 166.5, stored as
  // 167.
  return std::pair{*tw, at_least_1(static_cast<double>(H0) * *tw / static_cast<double>(W0))};
}

Picture apply_picture_edits(Picture picture, const ImageOptions& o, bool resize) {
  // Read before the move, since the order in which call arguments are evaluated is not fixed.
  const std::uint32_t w = picture.width, h = picture.height;
  return apply_picture_edits(std::move(picture), o, resize, w, h);
}

// The shrink target is worked out from full_width and full_height, not from the size of the
// picture passed in; crop and pad use the picture's size at that point.
Picture apply_picture_edits(Picture picture, const ImageOptions& o, bool resize, std::uint32_t full_width,
                            std::uint32_t full_height) {
  if (resize && picture.width > 0 && picture.height > 0) {
    if (auto size = shrink_size(full_width, full_height, o)) picture = resize_picture(std::move(picture), size->first, size->second);
  }
  if (o.crop && o.crop->first != 0 && o.crop->second != 0 && picture.width && picture.height) {
    const std::uint64_t W = picture.width, H = picture.height, a = o.crop->first, b = o.crop->second;
    std::uint64_t nw, nh;
    // Cross-multiplying compares the two ratios without fractions. 400x300 cropped to 16:9 has
    // 3600 <= 4800, so it keeps its width and becomes 225 high, starting at row 37.
    if (W * b <= H * a) {
      nw = W;
      nh = W * b / a;
    } else {
      nw = H * a / b;
      nh = H;
    }
    const std::uint64_t x = (W - nw) / 2, y = (H - nh) / 2;
    // An extreme ratio can divide down to 0. Raising that to 1 after the offsets are set still
    // fits, because half of a side lies inside it.
    nw = std::max<std::uint64_t>(nw, 1);
    nh = std::max<std::uint64_t>(nh, 1);
    picture = copy_rect(picture, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                        static_cast<std::uint32_t>(nw), static_cast<std::uint32_t>(nh));
  }
  if (o.pad) {
    const std::uint64_t W = picture.width, H = picture.height, a = o.pad->first, b = o.pad->second;
    // Only one side grows, so the picture fits: 400x300 padded to 1:1 becomes 400x400 with the
    // picture at row 50. A ratio with a zero keeps the size but still flattens onto white.
    std::uint64_t cw = W, ch = H;
    if (a != 0 && b != 0) {
      if (W * b > H * a) {
        ch = W * b / a;
      } else {
        cw = H * a / b;
      }
    }
    // A canvas past the ceiling keeps the picture as it is, flattened, rather than allocating it.
    if (cw > UINT32_MAX || ch > UINT32_MAX || raster_bytes(cw, ch, PixelLayout::Rgba8) > kPictureByteCeiling) {
      cw = W;
      ch = H;
    }
    picture = pad_on_white(picture, static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch));
  }
  // An unknown name leaves the picture as it is.
  if (o.transform) {
    const std::string& t = *o.transform;
    if (t == "rot90") picture = rotate90(picture);
    else if (t == "rot180") picture = rotate180(picture);
    else if (t == "rot270") picture = rotate270(picture);
    else if (t == "fliph") picture = flip_horizontal(picture);
    else if (t == "flipv") picture = flip_vertical(picture);
  }
  if (o.effect) picture = apply_picture_effect(std::move(picture), *o.effect);
  return picture;
}

// ---- effects ----

namespace {

// Runs f over the colour samples and steps over alpha, which is the last sample of a pixel.
template <class T>
void for_colour_samples(Picture& p, auto&& f) {
  const unsigned ch = channel_count(p.layout);
  const unsigned colours = has_alpha(p.layout) ? ch - 1 : ch;
  T* s = p.samples<T>();
  const std::size_t n = p.pixel_count();
  for (std::size_t i = 0; i < n; ++i, s += ch)
    for (unsigned c = 0; c < colours; ++c) s[c] = f(s[c]);
}

// Unlike for_colour_samples, this passes alpha to f as well.
template <class T>
void for_all_samples(Picture& p, auto&& f) {
  T* s = p.samples<T>();
  const std::size_t n = p.pixel_count() * channel_count(p.layout);
  for (std::size_t i = 0; i < n; ++i) s[i] = f(s[i]);
}

// Turns a layout of any sample type into Rgba8 grey, carrying alpha over or setting it opaque
// where the layout has none.
Picture black_and_white(const Picture& p) {
  Picture out = blank_picture(p.width, p.height, PixelLayout::Rgba8);
  with_sample_type(p.layout, [&]<class T>() {
    const unsigned ch = channel_count(p.layout);
    const T* s = p.samples<T>();
    std::uint8_t* d = out.data.data();
    for (std::size_t i = 0; i < p.pixel_count(); ++i, s += ch, d += 4) {
      double y, a;
      if (ch <= 2) {
        y = s[0];
      } else if constexpr (std::is_same_v<T, float>) {
        y = (2126.0 * s[0] + 7152.0 * s[1] + 722.0 * s[2]) / 10000.0;
      } else {
        // The weights add up to 10000, so white stays white. Integer division drops the fraction:
        // pure red 255 gives 542130 / 10000 = 54.
        y = static_cast<double>((2126ull * s[0] + 7152ull * s[1] + 722ull * s[2]) / 10000ull);
      }
      a = has_alpha(p.layout) ? static_cast<double>(s[ch - 1]) : sample_max<T>();
      const double k = 255.0 / sample_max<T>();
      d[0] = d[1] = d[2] = sizeof(T) == 1 ? static_cast<std::uint8_t>(y) : to_sample<std::uint8_t>(y * k);
      d[3] = sizeof(T) == 1 ? static_cast<std::uint8_t>(a) : to_sample<std::uint8_t>(a * k);
    }
  });
  return out;
}

// Box radii of the three passes for a Gaussian of `sigma` (the usual ideal-width rule).
std::vector<int> box_radii(double sigma) {
  const int n = 3;
  // For sigma 2 the ideal width is sqrt(17), about 4.12. It drops to the odd width 3, paired with
  // 5, and m rounds from 1.5 to 2, so the widths 3, 3, 5 give radii 1, 1, 2. Widths must be odd
  // for the window to have a centre.
  const double wideal = std::sqrt(12 * sigma * sigma / n + 1);
  int wl = static_cast<int>(std::floor(wideal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mideal = (12 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4);
  const int m = static_cast<int>(std::round(mideal));
  std::vector<int> r;
  for (int i = 0; i < n; ++i) r.push_back(((i < m ? wl : wu) - 1) / 2);
  return r;
}

// One pass along lines: `count` lines of `len` samples, `step` apart within a line, `line_step`
// between lines; a running sum over the window, edges repeated.
template <class T>
void box_line_pass(T* data, std::size_t count, std::size_t len, std::size_t step, std::size_t line_step, int r,
                   std::vector<double>& tmp) {
  if (r <= 0 || len == 0) return;
  // Results wait in tmp because the sliding window still reads original samples behind the current
  // one; writing into the line at once would feed blurred values back into the sum. The caller
  // shares tmp between calls to save allocations.
  tmp.resize(len);
  const double inv = 1.0 / (2 * r + 1);
  for (std::size_t l = 0; l < count; ++l) {
    T* line = data + l * line_step;
    auto at = [&](std::int64_t i) -> double {
      i = std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(len) - 1);
      return static_cast<double>(line[static_cast<std::size_t>(i) * step]);
    };
    double sum = 0;
    for (std::int64_t i = -r; i <= r; ++i) sum += at(i);
    for (std::size_t i = 0; i < len; ++i) {
      tmp[i] = sum * inv;
      sum += at(static_cast<std::int64_t>(i) + r + 1) - at(static_cast<std::int64_t>(i) - r);
    }
    for (std::size_t i = 0; i < len; ++i) line[i * step] = to_sample<T>(tmp[i]);
  }
}

template <class T>
void box_blur(Picture& p, double sigma) {
  const std::size_t ch = channel_count(p.layout), W = p.width, H = p.height;
  T* s = p.samples<T>();
  std::vector<double> tmp;
  for (int r : box_radii(sigma)) {
    for (std::size_t c = 0; c < ch; ++c) {
      // Rows first, with neighbours ch samples apart, then columns, with neighbours a whole row
      // apart. Each channel is blurred by itself, alpha included.
      box_line_pass<T>(s + c, H, W, ch, W * ch, r, tmp);
      box_line_pass<T>(s + c, W, H, W * ch, ch, r, tmp);
    }
  }
}

// Symmetric weights that add up to 1 within rounding, so flat areas keep their value.
constexpr double kSharpTaps[7] = {0.0289953, 0.1038184, 0.2231734, 0.2880260, 0.2231734, 0.1038184, 0.0289953};

// in and out must be separate buffers, since later outputs still read earlier inputs. Beyond the
// ends the edge sample repeats.
template <class T>
void gaussian_line(const T* in, T* out, std::size_t len, std::size_t step) {
  for (std::size_t i = 0; i < len; ++i) {
    double acc = 0;
    for (int k = -3; k <= 3; ++k) {
      const std::int64_t j = std::clamp<std::int64_t>(static_cast<std::int64_t>(i) + k, 0,
                                                      static_cast<std::int64_t>(len) - 1);
      acc += kSharpTaps[k + 3] * static_cast<double>(in[static_cast<std::size_t>(j) * step]);
    }
    out[i * step] = to_sample<T>(acc);
  }
}

// Pushes each sample away from its blurred value by the difference between them. The picture stays
// untouched until both blur passes are done, so the differences are taken against the original.
template <class T>
void unsharp(Picture& p) {
  const std::size_t ch = channel_count(p.layout), W = p.width, H = p.height;
  Picture tmp = blank_picture(p.width, p.height, p.layout), blurred = tmp;
  const T* s = p.samples<T>();
  T* t = tmp.samples<T>();
  T* b = blurred.samples<T>();
  for (std::size_t c = 0; c < ch; ++c) {
    for (std::size_t y = 0; y < H; ++y) gaussian_line<T>(s + y * W * ch + c, t + y * W * ch + c, W, ch);
    for (std::size_t x = 0; x < W; ++x) gaussian_line<T>(t + x * ch + c, b + x * ch + c, H, W * ch);
  }
  // Samples are compared as whole numbers; on the float scale no difference passes 2.
  if constexpr (!std::is_same_v<T, float>) {
    T* d = p.samples<T>();
    const std::size_t n = p.pixel_count() * ch;
    // 100 over a blurred 90 becomes 110, while 100 over 98 stays, which keeps faint noise from
    // growing. The signed 64-bit type lets results leave the range before the clamp: 250 over 240
    // gives 260, stored as 255.
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t ci = d[i], diff = ci - std::int64_t{b[i]};
      if (diff > 2 || diff < -2)
        d[i] = static_cast<T>(std::clamp<std::int64_t>(ci + diff, 0, static_cast<std::int64_t>(sample_max<T>())));
    }
  }
}

}  // namespace

// An unknown effect name returns the picture unchanged.
Picture apply_picture_effect(Picture picture, std::string_view effect) {
  if (effect == "bw") return black_and_white(picture);
  if (effect == "blur") {
    // The blur grows with the longer side: 1800 pixels give sigma 20, and 180 or fewer give the
    // floor of 2.
    const float sigma = std::max(static_cast<float>(std::max(picture.width, picture.height)) / 90.0f, 2.0f);
    with_sample_type(picture.layout, [&]<class T>() { box_blur<T>(picture, sigma); });
    return picture;
  }
  if (effect == "sharp") {
    with_sample_type(picture.layout, [&]<class T>() { unsharp<T>(picture); });
    return picture;
  }
  if (effect == "bright") {
    with_sample_type(picture.layout, [&]<class T>() {
      for_colour_samples<T>(picture, [](T c) -> T {
        // The sum is taken in 32 bits so that 240 + 28 = 268 stops at 255 instead of wrapping to
        // 12.
        if constexpr (std::is_same_v<T, float>) return std::min(c + 28.0f, 1.0f);
        else return static_cast<T>(std::min<std::uint32_t>(std::uint32_t{c} + 28, std::numeric_limits<T>::max()));
      });
    });
    return picture;
  }
  if (effect == "invert") {
    with_sample_type(picture.layout, [&]<class T>() {
      for_colour_samples<T>(picture, [](T c) -> T { return static_cast<T>(static_cast<T>(sample_max<T>()) - c); });
    });
    return picture;
  }
  if (effect == "contrast") {
    // k is 1.22 squared, 1.4884, and stretches values away from mid-scale: in 8 bits 200 becomes
    // 235 and 50 becomes 12, with fractions cut off. Full alpha stays full because the result is
    // clamped.
    const float k = ((100.0f + 22.0f) / 100.0f) * ((100.0f + 22.0f) / 100.0f);
    with_sample_type(picture.layout, [&]<class T>() {
      const float mx = static_cast<float>(sample_max<T>());
      for_all_samples<T>(picture, [&](T c) -> T {
        const float v = std::clamp(mx * ((static_cast<float>(c) / mx - 0.5f) * k + 0.5f), 0.0f, mx);
        return static_cast<T>(v);
      });
    });
    return picture;
  }
  return picture;
}

}  // namespace ostl::images
