/*
 * Allocates rasters, converts them to 8-bit forms, turns, crops and composites them, and resizes
 * them. Resizing works on a chain of row sources: the last stage asks the one before it for rows,
 * top to bottom and each once, so a source can be scaled while only a window of its rows is held.
 * The functions that take a whole Picture wrap it as such a source and gather the rows that come
 * out. New rasters come from blank_picture, which checks no ceiling; make_picture puts that check
 * in front of it.
 */
#include "images/pixels.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "core/memory.hpp"
#include "images/images.hpp"

namespace ostl::images {

// Each product is tested by division before it is made, so an overflow gives UINT64_MAX, which is
// above the ceiling, instead of wrapping to a small size that would pass. A zero side gives 0 and
// keeps the division by height from dividing by zero.
std::uint64_t raster_bytes(std::uint64_t width, std::uint64_t height, PixelLayout layout) {
  const std::uint64_t px = pixel_bytes(layout);
  if (width == 0 || height == 0) return 0;
  if (width > UINT64_MAX / height) return UINT64_MAX;
  const std::uint64_t n = width * height;
  if (n > UINT64_MAX / px) return UINT64_MAX;
  return n * px;
}

std::expected<Picture, std::string> make_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  const std::uint64_t bytes = raster_bytes(width, height, layout);
  // The ceiling itself is allowed: 16384 x 8192 in Rgba8 is exactly 512 MiB and passes. The test
  // comes before the allocation, so an oversized header costs no memory.
  if (bytes > kPictureByteCeiling)
    return std::unexpected(fmt::format("The picture is too large to work with ({} \u00d7 {} pixels)", width, height));
  try {
    return blank_picture(width, height, layout);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("Not enough memory for a picture of {} \u00d7 {} pixels", width, height));
  }
}

// Throws std::bad_alloc when memory runs out; make_picture turns that into a sentence, while other
// callers let it pass up.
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
    // Reserving obtains the block without touching it, which is when the advice about pages must
    // be given. The resize below stays within that capacity, so it keeps the same block and its
    // zeros.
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
  if constexpr (std::is_same_v<T, std::uint8_t>) return v;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
  else return to_sample<std::uint8_t>(static_cast<double>(v) * 255.0);
}

// T must be the sample type of the source's layout, and `out` must have room for 4 bytes per
// pixel. Grey is repeated into the three colours, and a layout without alpha becomes opaque.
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

// The result is always a separate picture: one that is already Rgba8 is copied.
Picture to_rgba8(const Picture& picture) {
  if (picture.layout == PixelLayout::Rgba8) return picture;
  Picture out = blank_picture(picture.width, picture.height, PixelLayout::Rgba8);
  with_sample_type(picture.layout, [&]<class T>() { expand_to_rgba8<T>(picture, out.data.data()); });
  return out;
}

Picture to_rgb8_flat(const Picture& picture) {
  Picture out = blank_picture(picture.width, picture.height, PixelLayout::Rgb8);
  std::uint8_t* d = out.data.data();
  const std::size_t n = picture.pixel_count();
  if (picture.layout == PixelLayout::Rgb8) {
    std::memcpy(d, picture.data.data(), n * 3);
    return out;
  }
  // Stays empty when the source is already Rgba8, which is then read directly without a second
  // raster.
  Picture converted;
  if (picture.layout != PixelLayout::Rgba8) converted = to_rgba8(picture);
  const std::uint8_t* s = (picture.layout == PixelLayout::Rgba8 ? picture : converted).data.data();
  for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
    const unsigned a = s[3];
    // Blends onto white, dropping the fraction: a sample of 100 at alpha 128 gives (12800 + 32385)
    // / 255 = 177. Alpha 255 gives the sample unchanged and alpha 0 gives 255, whatever colour the
    // transparent pixel held.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + 255u * (255u - a)) / 255u);
  }
  return out;
}

// ---- geometry ----

namespace {

// Builds a picture of size w x h whose pixel (x, y) is the source pixel map(x, y).
template <class Map>
Picture remap(const Picture& p, std::uint32_t w, std::uint32_t h, Map map) {
  // The map runs from destination to source, so each output pixel is written exactly once. It must
  // return a position inside the source, as nothing here checks it. Whole pixels are copied as
  // bytes, which serves each layout alike.
  Picture out = blank_picture(w, h, p.layout);
  const std::size_t px = pixel_bytes(p.layout);
  const std::uint8_t* s = p.data.data();
  std::uint8_t* d = out.data.data();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x, d += px) {
      auto [sx, sy] = map(x, y);
      std::memcpy(d, s + (std::size_t{sy} * p.width + sx) * px, px);
    }
  }
  return out;
}

}  // namespace

// Source (x, y) -> (H-1-y, x): destination (dx, dy) reads source (dy, H-1-dx).
Picture rotate90(const Picture& p) {
  // The turn is clockwise: with a height of 2, destination (0, 0) reads source (0, 1), so the
  // bottom left corner becomes the top left.
  const std::uint32_t H = p.height;
  return remap(p, p.height, p.width, [H](std::uint32_t x, std::uint32_t y) { return std::pair{y, H - 1 - x}; });
}
Picture rotate180(const Picture& p) {
  const std::uint32_t W = p.width, H = p.height;
  return remap(p, W, H, [W, H](std::uint32_t x, std::uint32_t y) { return std::pair{W - 1 - x, H - 1 - y}; });
}
// Source (x, y) -> (y, W-1-x): destination (dx, dy) reads source (W-1-dy, dx).
Picture rotate270(const Picture& p) {
  // The turn is counterclockwise: destination (0, 0) reads source (W-1, 0), the top right corner.
  const std::uint32_t W = p.width;
  return remap(p, p.height, p.width, [W](std::uint32_t x, std::uint32_t y) { return std::pair{W - 1 - y, x}; });
}
Picture flip_horizontal(const Picture& p) {
  const std::uint32_t W = p.width;
  return remap(p, W, p.height, [W](std::uint32_t x, std::uint32_t y) { return std::pair{W - 1 - x, y}; });
}
// Rows keep their inner order, so they are copied whole instead of going through the pixel map.
Picture flip_vertical(const Picture& p) {
  Picture out = blank_picture(p.width, p.height, p.layout);
  const std::size_t rb = p.row_bytes();
  for (std::uint32_t y = 0; y < p.height; ++y)
    std::memcpy(out.data.data() + y * rb, p.data.data() + (p.height - 1 - y) * rb, rb);
  return out;
}

// The rectangle must lie inside the picture; the caller has to ensure it, because neither x + w
// nor y + h is checked.
Picture copy_rect(const Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  Picture out = blank_picture(w, h, p.layout);
  const std::size_t px = pixel_bytes(p.layout);
  for (std::uint32_t r = 0; r < h; ++r)
    std::memcpy(out.data.data() + r * out.row_bytes(), p.data.data() + ((std::size_t{y} + r) * p.width + x) * px,
                std::size_t{w} * px);
  return out;
}

// The numbers are those of the EXIF orientation tag. 5 and 7 are the two diagonal mirrorings, made
// from a quarter turn and a flip: for 5, the pixel at (x, y) ends up coming from (y, x). Values 5
// to 8 swap width and height; 1 and unknown values leave the picture as it is.
Picture apply_orientation(Picture picture, unsigned orientation) {
  switch (orientation) {
    case 2: return flip_horizontal(picture);
    case 3: return rotate180(picture);
    case 4: return flip_vertical(picture);
    case 5: return flip_horizontal(rotate90(picture));
    case 6: return rotate90(picture);
    case 7: return flip_horizontal(rotate270(picture));
    case 8: return rotate270(picture);
    default: return picture;
  }
}

// Both pictures must be Rgba8, since the offsets assume 4 bytes per pixel. The position may be
// negative or past the edge: what falls outside the canvas is skipped, and 64-bit coordinates keep
// the sums from wrapping.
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
        for (int k = 0; k < 3; ++k) d[k] = to_sample<std::uint8_t>((s[k] * a + d[k] * b) / out_a);
        d[3] = to_sample<std::uint8_t>(out_a * 255.0);
      }
    }
  }
}

// ---- resampling ----

namespace {

enum class Filter { CatmullRom, Triangle, Area };

// The weight is 1 at distance 0 and 0 at distances 1 and 2. Between 1 and 2 it is negative,
// -0.0625 at 1.5, so a weighted sum can pass the range of the samples near a sharp edge.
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
  std::vector<float> w;
  std::uint32_t stride = 0;
};

// Maps the centre of each output pixel into the source and weighs the source pixels around it. For
// 4 to 2 with the triangle, output 0 has its centre at 1 and weighs pixels -1 to 2 as 0.25, 0.75,
// 0.75, 0.25. Pixel -1 counts as pixel 0, so the stored weights are 0.5, 0.375 and 0.125. Both
// sizes must be above zero.
Weights make_weights(std::uint32_t src, std::uint32_t dst, Filter filter) {
  const double scale = static_cast<double>(src) / dst;
  // When shrinking, the filter is stretched by the scale so that no source pixel is passed over;
  // when enlarging, it keeps its own width.
  const double fscale = std::max(1.0, scale);
  const double support = filter == Filter::CatmullRom ? 2.0 : filter == Filter::Triangle ? 1.0 : 0.5;
  const double sup = support * fscale;
  Weights out;
  // A window from a floor to a ceiling, both included, can hold up to ceil(2 * sup) + 2 pixels, so
  // this many slots fit the widest one.
  out.stride = static_cast<std::uint32_t>(std::ceil(sup * 2)) + 2;
  out.start.resize(dst);
  out.count.resize(dst);
  out.w.assign(std::size_t{dst} * out.stride, 0.0f);
  std::vector<double> tmp(out.stride);
  for (std::uint32_t i = 0; i < dst; ++i) {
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
        // The weight is the length of source pixel j that the output pixel covers. For 5 to 2,
        // output 0 covers 0 to 2.5: lengths 1, 1 and 0.5, or weights 0.4, 0.4 and 0.2.
        const double a = std::max<double>(j, center - scale / 2), b = std::min<double>(j + 1, center + scale / 2);
        wt = std::max(0.0, b - a);
      } else {
        const double x = (j + 0.5 - center) / fscale;
        wt = filter == Filter::CatmullRom ? catmull_rom(x) : triangle(x);
      }
      if (wt == 0) continue;
      // Beyond the edge counts as the edge sample.
      const std::int64_t k = std::clamp<std::int64_t>(j, first, first + n - 1) - first;
      tmp[static_cast<std::size_t>(k)] += wt;
      total += wt;
    }
    if (total == 0) {
      tmp[0] = 1;
      total = 1;
    }
    out.start[i] = static_cast<std::uint32_t>(first);
    out.count[i] = n;
    // Dividing by the total makes the weights add up to 1, so an area of one flat colour keeps its
    // value.
    for (std::uint32_t k = 0; k < n; ++k) out.w[std::size_t{i} * out.stride + k] = static_cast<float>(tmp[k] / total);
  }
  return out;
}

// Horizontal pass of one row into floats.
template <class T, unsigned CH>
void resample_row(const T* src, float* dst, const Weights& wx, std::uint32_t dst_w) {
  for (std::uint32_t x = 0; x < dst_w; ++x) {
    float acc[CH] = {};
    const T* s = src + std::size_t{wx.start[x]} * CH;
    const float* w = &wx.w[std::size_t{x} * wx.stride];
    for (std::uint32_t k = 0; k < wx.count[x]; ++k, s += CH)
      for (unsigned c = 0; c < CH; ++c) acc[c] += w[k] * static_cast<float>(s[c]);
    for (unsigned c = 0; c < CH; ++c) dst[std::size_t{x} * CH + c] = acc[c];
  }
}

// The resampled rows of a source: each source row is read once, in order, resampled across
// into a ring of float rows that lasts as long as some output row needs them.
template <class T, unsigned CH>
class ResampledRows final : public RowSource {
 public:
  // The order of the members matters: src_ is set before the weights that ask it for its size, and
  // wy_ before rows_, which takes its length from the stride. The base reads the layout before the
  // pointer is moved.
  ResampledRows(std::unique_ptr<RowSource> src, std::uint32_t w, std::uint32_t h, Filter filter)
      : RowSource(w, h, src->layout()),
        src_(std::move(src)),
        wx_(make_weights(src_->width(), w, filter)),
        wy_(make_weights(src_->height(), h, filter)),
        row_len_(std::size_t{w} * CH),
        rows_(row_len_ * wy_.stride),
        acc_(row_len_),
        out_(row_len_) {}

  // The row returned is valid until the next call, which overwrites it. A null means the end or a
  // failure, and after a failure each later call gives null as well.
  const std::uint8_t* next_row() override {
    if (failed_ || y_ >= height()) return nullptr;
    const std::uint32_t ring = wy_.stride;
    const std::uint32_t s0 = wy_.start[y_], n = wy_.count[y_];
    // Source row r lives in slot r % ring. The ring is at least as long as the widest window, so
    // the rows needed for one output row can't overwrite each other, and overlapping windows reuse
    // rows already resampled across.
    for (; next_ < std::int64_t{s0} + n; ++next_)
      if (!pull(&rows_[static_cast<std::size_t>(next_ % ring) * row_len_])) return nullptr;
    std::fill(acc_.begin(), acc_.end(), 0.0f);
    const float* wt = &wy_.w[std::size_t{y_} * wy_.stride];
    for (std::uint32_t k = 0; k < n; ++k) {
      const float* r = &rows_[std::size_t{(s0 + k) % ring} * row_len_];
      const float f = wt[k];
      for (std::size_t i = 0; i < row_len_; ++i) acc_[i] += f * r[i];
    }
    for (std::size_t i = 0; i < row_len_; ++i) out_[i] = to_sample<T>(acc_[i]);
    // Source rows no output row needs are still read: a damaged end fails as it would whole.
    if (++y_ == height())
      for (; next_ < std::int64_t{src_->height()}; ++next_)
        if (!src_->next_row()) {
          failed_ = true;
          return nullptr;
        }
    return reinterpret_cast<const std::uint8_t*>(out_.data());
  }

 private:
  bool pull(float* into) {
    const std::uint8_t* row = src_->next_row();
    if (!row) {
      failed_ = true;
      return false;
    }
    resample_row<T, CH>(reinterpret_cast<const T*>(row), into, wx_, width());
    return true;
  }

  std::unique_ptr<RowSource> src_;
  Weights wx_, wy_;
  std::size_t row_len_;
  std::vector<float> rows_, acc_;
  std::vector<T> out_;
  std::int64_t next_ = 0;
  std::uint32_t y_ = 0;
  bool failed_ = false;
};

// Takes over the source. When the size already matches, the same source is returned with no
// filtering; otherwise the sample type and channel count pick the template, so the inner loops
// have a fixed number of channels.
std::unique_ptr<RowSource> resampled_rows(std::unique_ptr<RowSource> src, std::uint32_t w, std::uint32_t h,
                                          Filter filter) {
  if (src->width() == w && src->height() == h) return src;
  const PixelLayout layout = src->layout();
  return with_sample_type(layout, [&]<class T>() -> std::unique_ptr<RowSource> {
    switch (channel_count(layout)) {
      case 1: return std::make_unique<ResampledRows<T, 1>>(std::move(src), w, h, filter);
      case 2: return std::make_unique<ResampledRows<T, 2>>(std::move(src), w, h, filter);
      case 3: return std::make_unique<ResampledRows<T, 3>>(std::move(src), w, h, filter);
      default: return std::make_unique<ResampledRows<T, 4>>(std::move(src), w, h, filter);
    }
  });
}

class PictureRows final : public RowSource {
 public:
  // Keeps a reference, so the picture must outlive this source. Rows are pointers into its data,
  // not copies.
  explicit PictureRows(const Picture& p) : RowSource(p.width, p.height, p.layout), p_(p) {}
  const std::uint8_t* next_row() override {
    if (y_ >= height()) return nullptr;
    return p_.data.data() + std::size_t{y_++} * row_bytes();
  }

 private:
  const Picture& p_;
  std::uint32_t y_ = 0;
};

// The whole picture of a source that can't fail (it reads from pictures only).
Picture collect_rows(RowSource& rows) {
  Picture out = blank_picture(rows.width(), rows.height(), rows.layout());
  const std::size_t len = out.row_bytes();
  // Each row is copied at once because the source may reuse its buffer for the next. A null row is
  // not handled, hence the limit to sources that can't fail.
  for (std::uint32_t y = 0; y < out.height; ++y) std::memcpy(out.data.data() + std::size_t{y} * len, rows.next_row(), len);
  return out;
}

Picture resample(const Picture& p, std::uint32_t w, std::uint32_t h, Filter filter) {
  if (p.width == w && p.height == h) return p;
  auto rows = resampled_rows(picture_rows(p), w, h, filter);
  return collect_rows(*rows);
}

}  // namespace

Picture area_reduce(const Picture& p, std::uint32_t w, std::uint32_t h) { return resample(p, w, h, Filter::Area); }
Picture resize_triangle(const Picture& p, std::uint32_t w, std::uint32_t h) {
  return resample(p, w, h, Filter::Triangle);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> area_pre_step(std::uint32_t W, std::uint32_t H, std::uint32_t w,
                                                                     std::uint32_t h) {
  // Both sides must shrink by more than five times. 6000 x 4000 to 1000 x 600 first goes to 2000 x
  // 1200, leaving an exact halving, while 6000 to 1200 is exactly five times and takes no first
  // step. The 64-bit factor keeps the product from wrapping.
  if (5ull * w < W && 5ull * h < H) return std::pair{w * 2, h * 2};
  return std::nullopt;
}

Picture resize_picture(Picture picture, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (picture.width == width && picture.height == height) return picture;
  // The rows read from the local `picture`, which stays alive until they are collected.
  auto rows = resized_rows(picture_rows(picture), width, height);
  return collect_rows(*rows);
}

std::unique_ptr<RowSource> picture_rows(const Picture& picture) { return std::make_unique<PictureRows>(picture); }

// A zero side is raised to 1. On a large reduction the cheaper area average comes first and the
// cubic filter then reads from it, each stage owning the one before, so nothing is read until the
// first row is asked for.
std::unique_ptr<RowSource> resized_rows(std::unique_ptr<RowSource> source, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (auto step = area_pre_step(source->width(), source->height(), width, height))
    source = resampled_rows(std::move(source), step->first, step->second, Filter::Area);
  if (source->width() == width && source->height() == height) return source;
  return resampled_rows(std::move(source), width, height, Filter::CatmullRom);
}

}  // namespace ostl::images
