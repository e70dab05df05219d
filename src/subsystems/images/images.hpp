#pragma once
// The picture engine: opening, pixel helpers, edits, encoding, converting batches, text
// recognition, combining.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "images/picture.hpp"
#include "runner/left_out.hpp"

namespace ostl::runner {
struct RunResult;
struct ToolNode;
}  // namespace ostl::runner

namespace ostl::images {

namespace fs = std::filesystem;

class PixelBudget;
class PixelScope;

// ---- records ----
struct ImageOptions {
  std::string format;
  std::optional<std::uint32_t> max_width;
  std::uint8_t quality = 85;
  std::optional<std::uint64_t> target_bytes;
  std::optional<std::string> transform;
  std::optional<float> scale;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> crop;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pad;
  std::optional<std::string> effect;
  std::optional<std::string> tag;
};

struct ConvertResult {
  std::string input;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  runner::LeftOut left_out;  // the input had further frames or pages; not part of the JSON
};

// Reads the object (or ten-element array) form; the error names the field and the reason.
std::expected<ImageOptions, std::string> image_options_from_json(const nlohmann::ordered_json& value);
nlohmann::ordered_json convert_result_json(const ConvertResult& result);
nlohmann::ordered_json convert_results_json(std::span<const ConvertResult> results);

// ---- opening ----
struct OpenedPicture {
  Picture picture;
  std::optional<PictureFormat> format;  // none: decoded by the system codecs (HEIC, AVIF)
  // The file holds further frames or pages (an animated GIF, WebP or PNG, a multi-page TIFF);
  // only the first was decoded.
  bool more_frames = false;
  bool pages = false;  // those are the pages of a multi-page file, not an animation's frames
  runner::LeftOut left_out() const { return {more_frames && !pages, more_frames && pages}; }
  // The upright size of the whole picture; larger than `picture` when it was decoded at a
  // reduced scale for a shrink (see ShrinkTarget).
  std::uint32_t full_width = 0, full_height = 0;
};
// The size a caller will shrink a picture of the given upright size to, if it shrinks it. A JPEG
// is then decoded at a reduced DCT scale (M/8) that gives that size or 1.5 times it, and the
// resize goes on from there.
using ShrinkTarget =
    std::function<std::optional<std::pair<std::uint32_t, std::uint32_t>>(std::uint32_t width, std::uint32_t height)>;
std::expected<OpenedPicture, std::string> open_picture(const fs::path& path);
// For a conversion: its rasters are reserved against `pixels` (none: not counted).
std::expected<OpenedPicture, std::string> open_picture(const fs::path& path, const ShrinkTarget& shrink,
                                                       PixelScope* pixels = nullptr);
// The codec path over bytes in memory; `extension` is the lower-cased file extension (may be
// empty). Used by open_picture and the fuzz target.
std::expected<OpenedPicture, std::string> decode_picture_bytes(std::span<const std::uint8_t> bytes,
                                                               std::string_view extension,
                                                               const ShrinkTarget* shrink = nullptr,
                                                               PixelScope* pixels = nullptr);

// ---- pixel helpers ----
Picture to_rgba8(const Picture& picture);
Picture to_rgb8_flat(const Picture& picture);
// A complete baseline JPEG (4:4:4, standard tables scaled by quality, clamped to 1..100), or
// "Couldn't compress: {}" with the encoder's text as the error's cause.
std::expected<std::string, core::Error> encode_jpeg(const Picture& picture, int quality);
// Exact size, same layout; area pre-reduction to 2w x 2h when shrinking more than 5x both ways,
// then Catmull-Rom.
Picture resize_picture(Picture picture, std::uint32_t width, std::uint32_t height);

// ---- row streams ----
// A picture handed out one row at a time, top to bottom. A chain of them (decode, resize,
// encode) holds a few rows where the whole-picture functions hold whole rasters, with the same
// results.
class RowSource {
 public:
  RowSource(std::uint32_t width, std::uint32_t height, PixelLayout layout)
      : width_(width), height_(height), layout_(layout) {}
  virtual ~RowSource() = default;
  RowSource(const RowSource&) = delete;
  RowSource& operator=(const RowSource&) = delete;
  // The next row (row_bytes() bytes, valid until the next call), or null once the source has
  // failed. Called at most height() times.
  virtual const std::uint8_t* next_row() = 0;
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  PixelLayout layout() const { return layout_; }
  std::size_t row_bytes() const { return std::size_t{width_} * pixel_bytes(layout_); }

 private:
  std::uint32_t width_, height_;
  PixelLayout layout_;
};
// The rows of `picture`, which must outlive the source.
std::unique_ptr<RowSource> picture_rows(const Picture& picture);
// The rows of a JPEG as its codec decodes them (8-bit grey or RGB, inks turned to RGB), with no
// EXIF orientation applied; refused past kPictureByteCeiling. A failure to read the header is the
// error; a failure further on ends the rows (next_row gives null, also for the last row when
// the file's end is damaged).
std::expected<std::unique_ptr<RowSource>, std::string> jpeg_rows(std::span<const std::uint8_t> bytes);
// resize_picture of the source's rows, row by row.
std::unique_ptr<RowSource> resized_rows(std::unique_ptr<RowSource> source, std::uint32_t width, std::uint32_t height);
// encode_jpeg of Rgb8 or Grey8 rows, pulled as the encoder needs them; a source that fails
// fails the encoding.
std::expected<std::string, core::Error> encode_jpeg_rows(RowSource& rows, int quality);

// ---- edits ----
Picture apply_picture_edits(Picture picture, const ImageOptions& options, bool resize);
// The same, for a picture that may have been decoded at a reduced scale: sizes are computed from
// the whole picture's upright size.
Picture apply_picture_edits(Picture picture, const ImageOptions& options, bool resize, std::uint32_t full_width,
                            std::uint32_t full_height);
// The size the edits' size step brings a W x H picture to, when it shrinks it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> shrink_size(std::uint32_t width, std::uint32_t height,
                                                                   const ImageOptions& options);
Picture apply_picture_effect(Picture picture, std::string_view effect);

// ---- encoders (bytes in memory; error is the codec's text) ----
std::expected<std::string, std::string> encode_png(const Picture& picture);
std::expected<std::string, std::string> encode_webp_lossless(const Picture& picture);  // Rgba8
// Any layout, brought to 8-bit RGBA on the way in; the raster is freed before the encoder runs.
std::expected<std::string, std::string> encode_webp_lossless_taking(Picture picture);
std::expected<std::string, std::string> encode_gif(const Picture& picture);            // Rgba8
std::expected<std::string, std::string> encode_tiff(const Picture& picture);
std::expected<std::string, std::string> encode_bmp(const Picture& picture);  // Rgb8
std::expected<std::string, std::string> encode_ico(const Picture& picture);  // Rgba8, <= 256
std::expected<std::string, std::string> encode_tga(const Picture& picture);  // Rgba8, RLE

// ---- converting ----
// Its rasters count against `budget` while it runs (none: not counted).
ConvertResult convert_one_image(const std::string& input, const ImageOptions& options, PixelBudget* budget = nullptr);
// Writes the picture as JPEG under the budget; the output path, or a sentence.
std::expected<fs::path, std::string> fit_jpeg_to_budget(const Picture& picture, const std::string& input,
                                                        const ImageOptions& options);
using ProgressFn = std::function<void(std::size_t done, std::size_t total)>;
std::vector<ConvertResult> convert_pictures_parallel(std::span<const std::string> paths, const ImageOptions& options,
                                                     PixelBudget& budget, const ProgressFn& progress = {});

// ---- tool-tree actions ----
ImageOptions image_options_for_format(std::string_view format);
std::optional<std::pair<ImageOptions, std::string>> picture_action_options(const runner::ToolNode& node);

// ---- text recognition ----
// `picture` must be Rgba8. The recognised lines joined by "\n", or a sentence.
std::expected<std::string, std::string> recognize_text(const Picture& picture);
// The recognition languages as Tesseract names them ("deu+fra"): the locale's languages
// (LANGUAGE, then the first of LC_ALL, LC_MESSAGES and LANG) whose data `has_data` finds, in that
// order; "eng" when there is none. `env` reads one variable (null when unset).
std::string recognition_languages(const std::function<const char*(const char*)>& env,
                                  const std::function<bool(std::string_view)>& has_data);

// ---- runs of the action runner ----
std::expected<runner::RunResult, std::string> combine_pictures(std::span<const fs::path> pictures,
                                                               std::string_view layout);
runner::RunResult pictures_to_text_file(std::span<const fs::path> pictures);

}  // namespace ostl::images
