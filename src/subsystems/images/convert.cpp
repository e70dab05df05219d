// Converting one picture, the byte-budget search and the conversion pool.
#include <atomic>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/worker_pool.hpp"
#include "images/picture_pdf.hpp"
#include "images/budget.hpp"
#include "images/pixel_budget.hpp"
#include "images/images.hpp"
#include "images/pixels.hpp"
#include "runner/output_names.hpp"

namespace ostl::images {

namespace {

enum class Kind { Png, Jpeg, Gif, WebP, Tiff, Bmp, Ico, Tga };

// `ext` points at a string literal in the functions below, so copies of this struct stay valid.
struct OutputKind {
  Kind kind;
  std::string_view ext;
};

// Matching is exact and lower case, and "jpeg" also gets the extension "jpg". "same" and "pdf" are
// not known here: convert_one_image deals with both before it would ask.
std::optional<OutputKind> kind_for_word(std::string_view f) {
  if (f == "png") return OutputKind{Kind::Png, "png"};
  if (f == "jpg" || f == "jpeg") return OutputKind{Kind::Jpeg, "jpg"};
  if (f == "gif") return OutputKind{Kind::Gif, "gif"};
  if (f == "webp") return OutputKind{Kind::WebP, "webp"};
  if (f == "tiff") return OutputKind{Kind::Tiff, "tiff"};
  if (f == "bmp") return OutputKind{Kind::Bmp, "bmp"};
  if (f == "ico") return OutputKind{Kind::Ico, "ico"};
  if (f == "tga") return OutputKind{Kind::Tga, "tga"};
  return std::nullopt;
}

// A picture whose format is unknown is saved as JPEG; a known format without a case of its own
// becomes ICO.
OutputKind kind_for_same(std::optional<PictureFormat> f) {
  if (!f) return {Kind::Jpeg, "jpg"};
  switch (*f) {
    case PictureFormat::Png: return {Kind::Png, "png"};
    case PictureFormat::Jpeg: return {Kind::Jpeg, "jpg"};
    case PictureFormat::Gif: return {Kind::Gif, "gif"};
    case PictureFormat::WebP: return {Kind::WebP, "webp"};
    case PictureFormat::Tiff: return {Kind::Tiff, "tiff"};
    case PictureFormat::Tga: return {Kind::Tga, "tga"};
    case PictureFormat::Bmp: return {Kind::Bmp, "bmp"};
    default: return {Kind::Ico, "ico"};
  }
}

// The size is for reporting only, so a failure gives 0 instead of an exception that would spoil
// the conversion.
std::uint64_t file_size_or_0(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

// Keeps scaled sides between 1 and the 32-bit maximum, testing the range before the cast because
// an out-of-range cast is undefined.
std::uint32_t round_at_least_1(double v) {
  const double r = std::round(v);
  return r < 1 ? 1 : r > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

// The view points into `o.tag`, so it must not outlive the options.
std::optional<std::string_view> tag_of(const ImageOptions& o) {
  if (o.tag) return std::string_view(*o.tag);
  return std::nullopt;
}

// to_rgb8_flat for a picture the caller hands over: an Rgb8 one is already flat and is not copied.
Picture flat_rgb8_taking(Picture picture) {
  if (picture.layout == PixelLayout::Rgb8) return picture;
  return to_rgb8_flat(picture);
}

// Takes the picture by value so that JPEG, BMP and WebP can pass it on without another copy. JPEG
// and BMP get flattened RGB, while GIF, TGA and ICO get RGBA.
std::expected<std::string, std::string> encode_kind(Kind kind, Picture picture, int quality) {
  switch (kind) {
    case Kind::Png: return encode_png(picture);
    case Kind::Tiff: return encode_tiff(picture);
    case Kind::Jpeg: {
      auto r = encode_jpeg(flat_rgb8_taking(std::move(picture)), quality);
      // The converter reports the encoder's own text inside "Couldn't save: {}".
      if (!r) return std::unexpected(std::move(r.error().cause));
      return std::move(*r);
    }
    case Kind::Bmp: return encode_bmp(flat_rgb8_taking(std::move(picture)));
    case Kind::Gif: return encode_gif(to_rgba8(picture));
    case Kind::WebP: return encode_webp_lossless_taking(std::move(picture));
    case Kind::Tga: return encode_tga(to_rgba8(picture));
    case Kind::Ico: {
      if (picture.width > 256 || picture.height > 256) {
        // Icon sides are limited to 256. The smaller ratio keeps the proportions: 512x300 gives
        // 0.5 and becomes 256x150. Smaller pictures are not enlarged.
        const double ratio = std::min(256.0 / picture.width, 256.0 / picture.height);
        picture = area_reduce(picture, round_at_least_1(picture.width * ratio), round_at_least_1(picture.height * ratio));
      }
      return encode_ico(to_rgba8(picture));
    }
  }
  return std::unexpected(std::string("unknown output"));
}

// Writes `bytes` to a temporary sibling and publishes it under the first free converted name,
// never replacing; nothing is left behind on failure.
std::expected<fs::path, std::string> publish_bytes(const std::string& input, std::string_view ext,
                                                   const ImageOptions& o, std::string_view bytes,
                                                   std::string_view create_prefix) {
  // This name only decides where the temporary file goes. publish_converted settles the final one
  // from the same input, extension and tag, so callers must use the returned path.
  const fs::path target = runner::converted_output_path(input, ext, tag_of(o));
  const fs::path tmp = core::files::temp_sibling(target);
  auto made = core::files::create_exclusive(tmp, bytes);
  if (!made) {
    // The error code overload keeps a failed clean-up from throwing and hiding the real error.
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::unexpected(fmt::format("{}{}", create_prefix, made.error()));
  }
  auto published = runner::publish_converted(tmp, input, ext, tag_of(o));
  if (!published) return std::unexpected(fmt::format("Couldn't save: {}", published.error()));
  return *published;
}

}  // namespace

// Looks for the highest quality between 35 and 90 whose encoding fits in `T` bytes. The caller
// must pass a `c35` that already fits, and `rho`, the expected size at 90 divided by the size at
// 35. Throughout, `best` is the encoding at `lo` and fits, while `hi` is taken as too large.
std::expected<std::string, std::string> search_quality(double T, std::string c35, double rho,
                                                       const QualityEncoder& encode, std::vector<int>* probed) {
  int lo = 35, hi = 90, probes = 0;
  double slo = static_cast<double>(c35.size()), shi = rho * slo;
  std::string best = std::move(c35);
  // Stops after six encodings, when no quality is left between the bounds, or once the best result
  // is within 5% of the target.
  while (probes < 6 && hi - lo >= 2 && slo < 0.95 * T) {
    // Assumes that size grows exponentially with quality and interpolates on logarithms. With T =
    // 100000, slo = 50000 and rho = 4, t is ln 2 / ln 4 = 0.5, so the first probe is 35 + 27.5,
    // rounded to 63.
    double t = std::log(T / slo) / std::log(shi / slo);
    // The negated test also turns NaN into 0, which a plain `t < 0` would let through to the
    // integer cast.
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    // Staying strictly between the bounds makes each probe narrow the range, so the loop can't
    // repeat a quality. The gap of at least 2 keeps the clamp's limits in order.
    const int q = std::clamp(static_cast<int>(std::round(lo + t * (hi - lo))), lo + 1, hi - 1);
    auto c = encode(q);
    if (!c) return std::unexpected(c.error());
    ++probes;
    if (probed) probed->push_back(q);
    if (static_cast<double>(c->size()) <= T) {
      best = std::move(*c);
      lo = q;
      // Read from `best`, because `c` has just been moved from.
      slo = static_cast<double>(best.size());
    } else {
      hi = q;
      // A measured size replaces the estimate from `rho`, which makes the next interpolation more
      // accurate.
      shi = static_cast<double>(c->size());
    }
  }
  return best;
}

namespace {

// The search over R, the picture already flattened to Rgb8, which it shrinks in place.
std::expected<fs::path, std::string> fit_flat_jpeg_to_budget(Picture R, const std::string& input,
                                                             const ImageOptions& options) {
  // `target_bytes` must be set; callers check it first.
  const double T = static_cast<double>(*options.target_bytes);
  // If quality 90 already fits, it is used as it is and no search is made.
  auto c90 = encode_jpeg(R, 90);
  if (!c90) return std::unexpected(c90.error());
  std::string best;
  if (static_cast<double>(c90->size()) <= T) {
    best = std::move(*c90);
  } else {
    const double s90 = static_cast<double>(c90->size());
    // Measured once, at the original size, and reused after each shrink, which saves encoding at
    // quality 90 again for every new size.
    std::optional<double> rho;
    for (;;) {
      // Quality 35 is the floor. If even that is too big, the picture is made smaller instead of
      // being compressed harder.
      auto c35 = encode_jpeg(R, 35);
      if (!c35) return std::unexpected(c35.error());
      const double s35 = static_cast<double>(c35->size());
      // The maximum guards the division against a size of zero.
      if (!rho) rho = s90 / std::max(s35, 1.0);
      if (s35 <= T) {
        auto found = search_quality(T, std::move(*c35), *rho, [&R](int q) { return encode_jpeg(R, q); });
        if (!found) return std::unexpected(found.error());
        best = std::move(*found);
        break;
      }
      // Tested before shrinking, so a picture that has just dropped below 64 still gets one
      // attempt at its new size.
      if (R.width < 64 || R.height < 64) return std::unexpected(std::string("Couldn't get it that small"));
      // Bytes roughly follow the area, hence the square root, with 5% taken off as a margin. For T
      // = 100000 and s35 = 400000 the factor is 0.475, so 2000x1000 becomes 950x475. The limit of
      // 0.9 guarantees progress in each round, and 0.25 prevents one overly large step.
      const double s = std::clamp(std::sqrt(T / s35) * 0.95, 0.25, 0.9);
      R = resize_picture(std::move(R), round_at_least_1(R.width * s), round_at_least_1(R.height * s));
    }
  }
  // The output is named .jpg whatever format the options ask for.
  return publish_bytes(input, "jpg", options, best, "Couldn't save: ");
}

}  // namespace

std::expected<fs::path, std::string> fit_jpeg_to_budget(const Picture& picture, const std::string& input,
                                                        const ImageOptions& options) {
  return fit_flat_jpeg_to_budget(to_rgb8_flat(picture), input, options);
}

// Failures of opening, encoding and saving are reported in `result.error`, so one bad picture
// doesn't stop a batch. `budget` may be null, and the rasters are then not counted.
ConvertResult convert_one_image(const std::string& input, const ImageOptions& options, PixelBudget* budget) {
  ConvertResult result;
  result.input = input;
  result.bytes_before = file_size_or_0(input);
  auto fail = [&](std::string error) {
    result.error = std::move(error);
    return result;
  };
  // The final size is read from the published file, so this must run after publishing.
  auto done = [&](const fs::path& out) {
    result.output = core::path_to_utf8(out);
    result.bytes_after = file_size_or_0(out);
    return result;
  };
  // PDF takes its own path: pictures_to_pdf opens the file itself and receives neither the edits,
  // the byte target nor the pixel budget.
  if (options.format == "pdf") {
    const fs::path target = runner::converted_output_path(input, "pdf", tag_of(options));
    const fs::path tmp = core::files::temp_sibling(target);
    const fs::path one[] = {core::path_from_utf8(input)};
    auto written = pictures_to_pdf(one, tmp);
    if (!written) {
      std::error_code ec;
      // A failed PDF may have left a partial temporary file.
      fs::remove(tmp, ec);
      return fail(written.error());
    }
    result.left_out = *written;
    auto published = runner::publish_converted(tmp, input, "pdf", tag_of(options));
    if (!published) return fail(fmt::format("Couldn't save: {}", published.error()));
    return done(*published);
  }
  // Every raster of this conversion counts against the pixel budget; the lossless WebP encoder's
  // own buffers (its ARGB copies, hash chain and references) come to about 16 bytes a pixel
  // beyond the decoded raster, which is freed once the encoder has its copy.
  const bool webp_out = options.format == "webp" ||
                        (options.format == "same" && runner::normalize_extension(
                                                         runner::file_extension(input).value_or("")) == "webp");
  // Declared before `opened` and `picture`, so it is destroyed after them and the budget stays
  // held while their pixels exist.
  std::optional<PixelScope> scope;
  // With a byte target the output is JPEG even if WebP was asked for, so the extra 16 bytes a
  // pixel are not reserved. The file isn't open yet, so for "same" the estimate goes by its
  // extension.
  if (budget) scope.emplace(*budget, webp_out && !options.target_bytes ? 16 : 0);
  const ShrinkTarget shrink = [&options](std::uint32_t w, std::uint32_t h) { return shrink_size(w, h, options); };
  auto opened = open_picture(input, shrink, scope ? &*scope : nullptr);
  if (!opened) return fail(opened.error());
  result.left_out = opened->left_out();
  // Now that the file is open, "same" follows the format found in it, not its name: a JPEG called
  // x.png is saved as .jpg.
  std::optional<OutputKind> kind =
      options.format == "same" ? std::optional(kind_for_same(opened->format)) : kind_for_word(options.format);
  if (!kind) return fail(fmt::format("Unknown output format: {}", options.format));
  // The full size is passed along because the opened raster may already have been reduced towards
  // the shrink target.
  Picture picture = apply_picture_edits(std::move(opened->picture), options, true, opened->full_width, opened->full_height);
  // A byte target overrides both the chosen format and the quality: the result is a JPEG and the
  // search picks its quality.
  if (options.target_bytes) {
    auto out = fit_flat_jpeg_to_budget(flat_rgb8_taking(std::move(picture)), input, options);
    if (!out) return fail(out.error());
    return done(*out);
  }
  // Out-of-range qualities are pulled in rather than refused: 0 becomes 1 and 255 becomes 100.
  auto bytes = encode_kind(kind->kind, std::move(picture), std::clamp<int>(options.quality, 1, 100));
  if (!bytes) return fail(fmt::format("Couldn't save: {}", bytes.error()));
  auto out = publish_bytes(input, kind->ext, options, *bytes, "Couldn't create output: ");
  if (!out) return fail(out.error());
  return done(*out);
}

// Converts the pictures on a worker pool and returns the results in input order, whichever
// finishes first. A picture that fails is a normal entry with its error; an exception means the
// batch itself stopped.
std::vector<ConvertResult> convert_pictures_parallel(std::span<const std::string> paths, const ImageOptions& options,
                                                     PixelBudget& budget, const ProgressFn& progress) {
  const std::size_t n = paths.size();
  // Each job fills the slot of its own index, which is what keeps the order. An empty slot means
  // the job did not finish.
  std::vector<std::optional<ConvertResult>> slots(n);
  std::mutex slot_mutex;
  std::atomic<std::size_t> finished{0};
  auto fault = core::run_jobs("convert", n, core::worker_count(n), [&](std::size_t i) {
    ConvertResult r = convert_one_image(paths[i], options, &budget);
    {
      // The lock covers just the store, so neither the conversion nor the progress callback runs
      // under it.
      std::lock_guard lock(slot_mutex);
      slots[i] = std::move(r);
    }
    // fetch_add returns the old value, so adding 1 gives each job its own count from 1 to n. The
    // calls may still reach the callback out of order.
    const std::size_t d = finished.fetch_add(1) + 1;
    if (progress) progress(d, n);
  });
  // The collected results are dropped here, but files already published stay on disk.
  if (fault) throw std::runtime_error(fmt::format("The conversion stopped: {}", *fault));
  std::vector<ConvertResult> out;
  out.reserve(n);
  for (auto& s : slots)
    if (s) out.push_back(std::move(*s));
  return out;
}

}  // namespace ostl::images
