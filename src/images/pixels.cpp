/*
 * Allocates pictures and changes their sample format, orientation, size and content. Nearly every
 * operation builds its result with blank_picture and leaves the source alone; draw_over instead
 * writes into the canvas it is given. Turns and mirrors move whole pixels or rows as bytes, so
 * they work for any layout, while conversion and resampling pick code by sample type. A resize
 * builds weight tables for both axes, filters source rows into floats, then blends those rows into
 * output rows. A large reduction goes through an averaging step first, and the sharper filter
 * finishes from there.
 */
#include "images/pixels.hpp"

#include <cstring>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "core/memory.hpp"
#include "images/images.hpp"

namespace ostl::images {

// Saturates instead of wrapping: a product that doesn't fit 64 bits comes back as UINT64_MAX, so a
// comparison with a ceiling still rejects it. The zero test must come first, because the overflow
// test divides by height.
std::uint64_t raster_bytes(std::uint64_t width, std::uint64_t height, PixelLayout layout) {
  const std::uint64_t px = pixel_bytes(layout);
  if (width == 0 || height == 0) return 0;
  if (width > UINT64_MAX / height) return UINT64_MAX;
  const std::uint64_t n = width * height;
  if (n > UINT64_MAX / px) return UINT64_MAX;
  return n * px;
}

// The checked way to get a picture: the size is compared with the ceiling before anything is
// allocated, and a failed allocation becomes a message. The operations below call blank_picture
// directly, so there std::bad_alloc reaches their caller.
std::expected<Picture, std::string> make_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  const std::uint64_t bytes = raster_bytes(width, height, layout);
  if (bytes > kPictureByteCeiling)
    return std::unexpected(fmt::format("The picture is too large to work with ({} \u00d7 {} pixels)", width, height));
  try {
    return blank_picture(width, height, layout);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("Not enough memory for a picture of {} \u00d7 {} pixels", width, height));
  }
}

Picture blank_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  Picture p;
  p.width = width;
  p.height = height;
  p.layout = layout;
  const auto bytes = static_cast<std::size_t>(raster_bytes(width, height, layout));
  // A large raster is its own mapping (see the decoders' mmap threshold): asked for in large
  // pages before it is first touched, it takes a few hundred page faults instead of a few
  // hundred thousand, which otherwise cost more than decoding into it.
  if (bytes >= (std::size_t{4} << 20)) {
    // Reserving gives the buffer its address without touching its pages, which is when the
    // large-page request has to be made. The resize below fits the reserved capacity, so the
    // buffer doesn't move afterwards.
    p.data.reserve(bytes);
    core::prefer_large_pages(p.data.data(), bytes);
  }
  p.data.resize(bytes);
  return p;
}

namespace {

// One sample of any type brought to 8 bits.
template <class T>
inline std::uint8_t to8(T v) {
  // The 16-bit case divides by 65535 with half of it added, which rounds to nearest: 128 gives
  // 65407 / 65535 = 0, and 129 gives 65662 / 65535 = 1. The largest product, 65535 * 255, fits 32
  // bits. Other sample types are taken as 0 to 1 and scaled by 255.
  if constexpr (std::is_same_v<T, std::uint8_t>) return v;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
  else return to_sample<std::uint8_t>(static_cast<double>(v) * 255.0);
}

// T must match the sample type of src, and out needs four bytes per source pixel. Grey is repeated
// into red, green and blue, and a layout without alpha becomes opaque.
template <class T>
void expand_to_rgba8(const Picture& src, std::uint8_t* out) {
  const T* s = src.samples<T>();
  const unsigned ch = channel_count(src.layout);
  const std::size_t n = src.pixel_count();
  for (std::size_t i = 0; i < n; ++i, s += ch, out += 4) {
    switch (ch) {
      case 1: out[0] = out[1] = out[2] = to8(s[0]); out[3] = 255; break;
      case 2: out[0] = out[1] = out[2] = to8(s[0]); out[3] = to8(s[1]); break;
      case 3: out[0] = to8(s[0]); out[1] = to8(s[1]); out[2] = to8(s[2]); out[3] = 255; break;
      default: out[0] = to8(s[0]); out[1] = to8(s[1]); out[2] = to8(s[2]); out[3] = to8(s[3]); break;
    }
  }
}

}  // namespace

Picture to_rgba8(const Picture& picture) {
  if (picture.layout == PixelLayout::Rgba8) return picture;
  Picture out = blank_picture(picture.width, picture.height, PixelLayout::Rgba8);
  // The layout decides T here, so the pixel loop is compiled separately per sample type and
  // doesn't test the type for each pixel.
  with_sample_type(picture.layout, [&]<class T>() { expand_to_rgba8<T>(picture, out.data.data()); });
  return out;
}

// Drops alpha by blending onto white. Rgb8 is copied straight across, and layouts other than Rgba8
// are first brought to Rgba8, so the blend handles a single format.
Picture to_rgb8_flat(const Picture& picture) {
  Picture out = blank_picture(picture.width, picture.height, PixelLayout::Rgb8);
  std::uint8_t* d = out.data.data();
  const std::size_t n = picture.pixel_count();
  if (picture.layout == PixelLayout::Rgb8) {
    std::memcpy(d, picture.data.data(), n * 3);
    return out;
  }
  Picture converted;
  if (picture.layout != PixelLayout::Rgba8) converted = to_rgba8(picture);
  // Both arms name existing pictures, so s points into one that outlives the loop and not into a
  // temporary. When the input is already Rgba8, converted stays empty and unused.
  const std::uint8_t* s = (picture.layout == PixelLayout::Rgba8 ? picture : converted).data.data();
  for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
    const unsigned a = s[3];
    // Alpha 0 gives 255 and alpha 255 gives the colour unchanged. In between the division
    // truncates: colour 100 at alpha 128 gives (12800 + 32385) / 255 = 177.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + 255u * (255u - a)) / 255u);
  }
  return out;
}

// ---- geometry ----

namespace {

// Builds a picture of size w x h whose pixel (x, y) is the source pixel map(x, y).
template <class Map>
Picture remap(const Picture& p, std::uint32_t w, std::uint32_t h, Map map) {
  // The output is filled in row order, so d simply advances while map says where to read. map must
  // return coordinates inside p for every output pixel; for quarter turns that means w and h are
  // passed swapped.
  Picture out = blank_picture(w, h, p.layout);
  const std::size_t px = pixel_bytes(p.layout);
  const std::uint8_t* s = p.data.data();
  std::uint8_t* d = out.data.data();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x, d += px) {
      auto [sx, sy] = map(x, y);
      // Widening sy before multiplying keeps the pixel offset from wrapping at 32 bits in very
      // large pictures.
      std::memcpy(d, s + (std::size_t{sy} * p.width + sx) * px, px);
    }
  }
  return out;
}

}  // namespace

// Source (x, y) -> (H-1-y, x): destination (dx, dy) reads source (dy, H-1-dx).
Picture rotate90(const Picture& p) {
  const std::uint32_t H = p.height;
  // For a 3 x 2 source the result is 2 x 3, and its pixel (0, 0) reads source (0, 1): the
  // bottom-left corner moves to the top left, a clockwise turn.
  return remap(p, p.height, p.width, [H](std::uint32_t x, std::uint32_t y) { return std::pair{y, H - 1 - x}; });
}
Picture rotate180(const Picture& p) {
  const std::uint32_t W = p.width, H = p.height;
  return remap(p, W, H, [W, H](std::uint32_t x, std::uint32_t y) { return std::pair{W - 1 - x, H - 1 - y}; });
}
// Source (x, y) -> (y, W-1-x): destination (dx, dy) reads source (W-1-dy, dx).
Picture rotate270(const Picture& p) {
  const std::uint32_t W = p.width;
  // For a 3 x 2 source, output pixel (0, 0) reads source (2, 0): the top-right corner moves to the
  // top left, a counter-clockwise turn.
  return remap(p, p.height, p.width, [W](std::uint32_t x, std::uint32_t y) { return std::pair{W - 1 - y, x}; });
}
Picture flip_horizontal(const Picture& p) {
  const std::uint32_t W = p.width;
  return remap(p, W, p.height, [W](std::uint32_t x, std::uint32_t y) { return std::pair{W - 1 - x, y}; });
}
// The order within a row doesn't change, so whole rows are copied in reverse order instead of
// going through remap pixel by pixel.
Picture flip_vertical(const Picture& p) {
  Picture out = blank_picture(p.width, p.height, p.layout);
  const std::size_t rb = p.row_bytes();
  for (std::uint32_t y = 0; y < p.height; ++y)
    std::memcpy(out.data.data() + y * rb, p.data.data() + (p.height - 1 - y) * rb, rb);
  return out;
}

// The rectangle must lie wholly inside p, because source offsets are computed straight from x, y
// and the row number.
Picture copy_rect(const Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  Picture out = blank_picture(w, h, p.layout);
  const std::size_t px = pixel_bytes(p.layout);
  for (std::uint32_t r = 0; r < h; ++r)
    std::memcpy(out.data.data() + r * out.row_bytes(), p.data.data() + ((std::size_t{y} + r) * p.width + x) * px,
                std::size_t{w} * px);
  return out;
}

// Takes the EXIF orientation number and returns the picture upright. Values 5 to 8 swap width and
// height; 1 and unknown values leave the picture as it is.
Picture apply_orientation(Picture picture, unsigned orientation) {
  switch (orientation) {
    case 2: return flip_horizontal(picture);
    case 3: return rotate180(picture);
    case 4: return flip_vertical(picture);
    // Turning and then mirroring gives a transpose: output (x, y) reads source (y, x). Case 7 does
    // the same across the other diagonal, reading (W-1-y, H-1-x).
    case 5: return flip_horizontal(rotate90(picture));
    case 6: return rotate90(picture);
    case 7: return flip_horizontal(rotate270(picture));
    case 8: return rotate270(picture);
    default: return picture;
  }
}

// Both pictures must be Rgba8, since pixels are addressed as four bytes. The position may be
// negative or beyond the canvas: parts of top that fall outside are skipped, and the signed 64-bit
// sums keep that test correct.
void draw_over(Picture& canvas, const Picture& top, std::int64_t x, std::int64_t y) {
  for (std::uint32_t r = 0; r < top.height; ++r) {
    const std::int64_t cy = y + r;
    if (cy < 0 || cy >= canvas.height) continue;
    for (std::uint32_t c = 0; c < top.width; ++c) {
      const std::int64_t cx = x + c;
      if (cx < 0 || cx >= canvas.width) continue;
      const std::uint8_t* s = top.data.data() + (std::size_t{r} * top.width + c) * 4;
      std::uint8_t* d = canvas.data.data() + (static_cast<std::size_t>(cy) * canvas.width + cx) * 4;
      const unsigned sa = s[3];
      if (sa == 255) {
        std::memcpy(d, s, 4);
      } else if (sa != 0) {
        // Straight-alpha source-over.
        const double a = sa / 255.0, b = d[3] / 255.0 * (1 - a), out_a = a + b;
        // b is the share of the canvas still visible through top. Dividing by out_a turns the
        // weighted sum back into straight colour, and out_a can't be zero because sa isn't. Over a
        // fully transparent canvas b is 0, so the result is exactly the colour of top. The old
        // canvas alpha has to be read into b before d[3] is overwritten.
        for (int k = 0; k < 3; ++k) d[k] = to_sample<std::uint8_t>((s[k] * a + d[k] * b) / out_a);
        d[3] = to_sample<std::uint8_t>(out_a * 255.0);
      }
    }
  }
}

// ---- resampling ----

namespace {

enum class Filter { CatmullRom, Triangle, Area };

// The weight is 1 at distance 0, and 0 at 1 and from 2 on. Between 1 and 2 it is negative, for
// example -0.0625 at 1.5, so filtered values can overshoot the source range until to_sample
// converts them.
double catmull_rom(double x) {
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}
double triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

// Per output index: the first source index and `count` weights (the stride is the largest count).
struct Weights {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  // The weights of output i start at i * stride. Entries past count[i] stay zero and aren't read.
  std::vector<float> w;
  std::uint32_t stride = 0;
};

// Works out, for one axis, which source samples feed each output sample and how strongly. Both
// sizes must be nonzero. When shrinking, the filter is widened by the scale so that skipped
// samples still contribute; when enlarging it keeps its natural width.
Weights make_weights(std::uint32_t src, std::uint32_t dst, Filter filter) {
  const double scale = static_cast<double>(src) / dst;
  const double fscale = std::max(1.0, scale);
  const double support = filter == Filter::CatmullRom ? 2.0 : filter == Filter::Triangle ? 1.0 : 0.5;
  const double sup = support * fscale;
  Weights out;
  // The range from floor(center - sup) to ceil(center + sup) holds at most ceil(2 * sup) + 2
  // indices. Shrinking 8 to 4 with CatmullRom gives sup 4 and stride 10.
  out.stride = static_cast<std::uint32_t>(std::ceil(sup * 2)) + 2;
  out.start.resize(dst);
  out.count.resize(dst);
  out.w.assign(std::size_t{dst} * out.stride, 0.0f);
  std::vector<double> tmp(out.stride);
  for (std::uint32_t i = 0; i < dst; ++i) {
    // Pixel centres sit at half positions, so the picture doesn't shift when it is scaled.
    // Shrinking 8 to 4 puts the first centre at 1.0, between source samples 0 and 1.
    const double center = (i + 0.5) * scale;
    std::int64_t lo = static_cast<std::int64_t>(std::floor(center - sup));
    std::int64_t hi = static_cast<std::int64_t>(std::ceil(center + sup));
    if (filter == Filter::Area) {
      lo = static_cast<std::int64_t>(std::floor(center - scale / 2));
      hi = static_cast<std::int64_t>(std::ceil(center + scale / 2));
    }
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    const std::int64_t last = std::min<std::int64_t>(hi, std::int64_t{src} - 1);
    const std::uint32_t n = static_cast<std::uint32_t>(std::max<std::int64_t>(last - first + 1, 1));
    std::fill(tmp.begin(), tmp.end(), 0.0);
    double total = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      double wt;
      if (filter == Filter::Area) {
        // The weight is the length of source pixel [j, j + 1) covered by the output pixel.
        // Shrinking 5 to 2, the first output covers 0 to 2.5: overlaps 1, 1 and 0.5 become weights
        // 0.4, 0.4 and 0.2.
        const double a = std::max<double>(j, center - scale / 2), b = std::min<double>(j + 1, center + scale / 2);
        wt = std::max(0.0, b - a);
      } else {
        const double x = (j + 0.5 - center) / fscale;
        wt = filter == Filter::CatmullRom ? catmull_rom(x) : triangle(x);
      }
      if (wt == 0) continue;
      // Beyond the edge counts as the edge sample.
      const std::int64_t k = std::clamp<std::int64_t>(j, first, first + n - 1) - first;
      // Adds instead of assigning, because several positions outside the picture fold onto the
      // same edge sample.
      tmp[static_cast<std::size_t>(k)] += wt;
      total += wt;
    }
    if (total == 0) {
      tmp[0] = 1;
      total = 1;
    }
    out.start[i] = static_cast<std::uint32_t>(first);
    out.count[i] = n;
    // Dividing by the total makes the weights sum to 1, up to rounding, so a flat area keeps its
    // value even at the edges.
    for (std::uint32_t k = 0; k < n; ++k) out.w[std::size_t{i} * out.stride + k] = static_cast<float>(tmp[k] / total);
  }
  return out;
}

// Horizontal pass of one row into floats.
template <class T, unsigned CH>
void resample_row(const T* src, float* dst, const Weights& wx, std::uint32_t dst_w) {
  for (std::uint32_t x = 0; x < dst_w; ++x) {
    // Sums stay as floats in the scale of the source type. Rounding here as well would lose
    // precision before the vertical pass.
    float acc[CH] = {};
    const T* s = src + std::size_t{wx.start[x]} * CH;
    const float* w = &wx.w[std::size_t{x} * wx.stride];
    for (std::uint32_t k = 0; k < wx.count[x]; ++k, s += CH)
      for (unsigned c = 0; c < CH; ++c) acc[c] += w[k] * static_cast<float>(s[c]);
    for (unsigned c = 0; c < CH; ++c) dst[std::size_t{x} * CH + c] = acc[c];
  }
}

// Filters rows horizontally first, then blends the filtered rows vertically, which costs the sum
// of the two weight counts per pixel instead of their product. T and CH must match the layout of
// p.
template <class T, unsigned CH>
Picture resample_typed(const Picture& p, std::uint32_t w, std::uint32_t h, Filter filter) {
  Picture out = blank_picture(w, h, p.layout);
  const Weights wx = make_weights(p.width, w, filter);
  const Weights wy = make_weights(p.height, h, filter);
  // Horizontally resampled source rows, kept in a ring as long as some output row needs them.
  const std::uint32_t ring = wy.stride;
  const std::size_t row_len = std::size_t{w} * CH;
  std::vector<float> rows(row_len * ring);
  std::int64_t next = 0;
  const T* src = p.samples<T>();
  T* dst = out.samples<T>();
  std::vector<float> acc(row_len);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t s0 = wy.start[y], n = wy.count[y];
    // next moves forward through the source, so a row is filtered once and reused by later output
    // rows. This relies on the ranges in wy not moving backwards as y grows.
    for (; next < std::int64_t{s0} + n; ++next) {
      resample_row<T, CH>(src + static_cast<std::size_t>(next) * p.width * CH,
                          &rows[static_cast<std::size_t>(next % ring) * row_len], wx, w);
    }
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wt = &wy.w[std::size_t{y} * wy.stride];
    for (std::uint32_t k = 0; k < n; ++k) {
      const float* r = &rows[std::size_t{(s0 + k) % ring} * row_len];
      const float f = wt[k];
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += f * r[i];
    }
    T* d = dst + std::size_t{y} * row_len;
    // The one conversion back to T, made once both passes are finished.
    for (std::size_t i = 0; i < row_len; ++i) d[i] = to_sample<T>(acc[i]);
  }
  return out;
}

// Returns the picture unfiltered when the size already matches. Otherwise sample type and channel
// count become template arguments, which gives the inner loops a fixed channel count.
Picture resample(const Picture& p, std::uint32_t w, std::uint32_t h, Filter filter) {
  if (p.width == w && p.height == h) return p;
  return with_sample_type(p.layout, [&]<class T>() {
    switch (channel_count(p.layout)) {
      case 1: return resample_typed<T, 1>(p, w, h, filter);
      case 2: return resample_typed<T, 2>(p, w, h, filter);
      case 3: return resample_typed<T, 3>(p, w, h, filter);
      default: return resample_typed<T, 4>(p, w, h, filter);
    }
  });
}

}  // namespace

Picture area_reduce(const Picture& p, std::uint32_t w, std::uint32_t h) { return resample(p, w, h, Filter::Area); }
Picture resize_triangle(const Picture& p, std::uint32_t w, std::uint32_t h) {
  return resample(p, w, h, Filter::Triangle);
}

// Gives an intermediate size of twice the target when both sides shrink by more than five times.
// 6000 x 4000 to 1000 x 700 goes through 2000 x 1400; from 5000 x 4000 there is no step, as 5000
// isn't below 5000. The 64-bit product can't wrap, and the doubled sides fit because they are
// below the source sides.
std::optional<std::pair<std::uint32_t, std::uint32_t>> area_pre_step(std::uint32_t W, std::uint32_t H, std::uint32_t w,
                                                                     std::uint32_t h) {
  if (5ull * w < W && 5ull * h < H) return std::pair{w * 2, h * 2};
  return std::nullopt;
}

// A zero side is raised to 1, which make_weights needs for its division. After the averaging step
// the last filter has exactly a halving left to do, so its weight count stays small however large
// the source was.
Picture resize_picture(Picture picture, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (auto step = area_pre_step(picture.width, picture.height, width, height))
    picture = area_reduce(picture, step->first, step->second);
  if (picture.width == width && picture.height == height) return picture;
  return resample(picture, width, height, Filter::CatmullRom);
}

}  // namespace ostl::images
