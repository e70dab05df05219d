// Putting pictures together in a row, a column or a grid.
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "images/images.hpp"
#include "images/pixels.hpp"
#include "runner/output_names.hpp"
#include "runner/runner.hpp"

namespace ostl::images {

namespace {

std::uint32_t at_least_1(double v) {
  const double r = std::round(v);
  return r < 1 ? 1 : r > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

// Having an alpha channel is not enough: one pixel with alpha below 250 is needed, so 250 to 255
// passes as opaque. Layouts without alpha return early and skip the RGBA conversion.
bool counts_as_transparent(const Picture& p) {
  if (!has_alpha(p.layout)) return false;
  const Picture rgba = to_rgba8(p);
  for (std::size_t i = 3; i < rgba.data.size(); i += 4)
    if (rgba.data[i] < 250) return true;
  return false;
}

struct Placed {
  Picture picture;  // Rgba8, at its final size
  std::uint64_t x = 0, y = 0;
};

}  // namespace

std::expected<runner::RunResult, std::string> combine_pictures(std::span<const fs::path> paths,
                                                               std::string_view layout) {
  if (paths.size() < 2) return std::unexpected(std::string("Select two or more pictures to put together."));
  std::vector<Picture> pictures;
  runner::LeftOut left_out;
  for (const fs::path& p : paths) {
    auto opened = open_picture(p);
    // The first picture that fails to open ends the whole call, before anything is written, and
    // its name leads the error.
    if (!opened) return std::unexpected(fmt::format("{}: {}", runner::file_name_text(p).value_or(""), opened.error()));
    left_out |= opened->left_out();
    pictures.push_back(std::move(opened->picture));
  }
  // One transparent picture settles it for the whole set. The flag later picks PNG over JPEG and,
  // for a row or column, a clear background.
  bool transparent = false;
  for (const Picture& p : pictures)
    if (counts_as_transparent(p)) {
      transparent = true;
      break;
    }
  const bool side = layout == "side", stack = layout == "stack";
  std::uint64_t cw = 0, ch = 0;
  Picture canvas;
  // Reads `cw` and `ch` by reference, so both must be set before the call. They are 64-bit so that
  // a long row's sum arrives here unwrapped. Colour bytes are white even when `alpha` is 0.
  auto make_canvas = [&](std::uint8_t alpha) -> std::expected<void, std::string> {
    // The canvas is checked before it is allocated: its sides must fit 32 bits and its bytes the ceiling.
    if (cw > UINT32_MAX || ch > UINT32_MAX || raster_bytes(cw, ch, PixelLayout::Rgba8) > kPictureByteCeiling)
      return std::unexpected(fmt::format("The combined picture would be too large ({} \u00d7 {} pixels)", cw, ch));
    auto made = make_picture(static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch), PixelLayout::Rgba8);
    if (!made) return std::unexpected(made.error());
    canvas = std::move(*made);
    for (std::size_t i = 0; i < canvas.data.size(); i += 4) {
      canvas.data[i] = canvas.data[i + 1] = canvas.data[i + 2] = 255;
      canvas.data[i + 3] = alpha;
    }
    return {};
  };
  if (side || stack) {
    // The side the pictures share: the smallest height in a row or the smallest width in a column,
    // at most 2400. For 400x300 beside 100x50 it is 50.
    std::uint32_t s = UINT32_MAX;
    for (const Picture& p : pictures) s = std::min(s, side ? p.height : p.width);
    s = std::min<std::uint32_t>(s, 2400);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::uint64_t total = 0;
    for (const Picture& p : pictures) {
      // Multiplying as doubles keeps the product from wrapping at 32 bits. In that example 400 *
      // 50 / 300 is 66.67, so the first picture becomes 67x50.
      const double num = side ? static_cast<double>(p.width) * s : static_cast<double>(p.height) * s;
      const std::uint32_t other = at_least_1(num / (side ? p.height : p.width));
      sizes.push_back(side ? std::pair{other, s} : std::pair{s, other});
      // The total adds the rounded sizes, not the exact ones, so the pieces fill the canvas
      // exactly: 67 + 100 = 167.
      total += other;
    }
    cw = side ? total : s;
    ch = side ? s : total;
    // Done before any resizing, so an oversized result is refused without that work.
    if (auto ok = make_canvas(transparent ? 0 : 255); !ok) return std::unexpected(ok.error());
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      // The source is moved from here, which is why `sizes` was worked out in a separate pass
      // beforehand.
      Picture r = to_rgba8(resize_picture(std::move(pictures[i]), sizes[i].first, sizes[i].second));
      draw_over(canvas, r, side ? static_cast<std::int64_t>(at) : 0, side ? 0 : static_cast<std::int64_t>(at));
      at += side ? sizes[i].first : sizes[i].second;
    }
  } else {
    const std::size_t n = pictures.size();
    // The smallest square-like grid that holds everything: 2 pictures give 2 columns and 1 row, 3
    // give 2 by 2, 5 give 3 columns and 2 rows.
    const std::uint64_t cols = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    const std::uint64_t rows = (n + cols - 1) / cols;
    std::uint32_t cell = UINT32_MAX;
    for (const Picture& p : pictures) cell = std::min({cell, p.width, p.height});
    // The cell starts from the shortest side found in the set, so small pictures can be scaled up
    // to reach 200.
    cell = std::clamp<std::uint32_t>(cell, 200, 1000);
    cw = cols * cell;
    ch = rows * cell;
    // Opaque even when a picture is transparent: margins and unfilled cells come out white,
    // although the file is then still a PNG.
    if (auto ok = make_canvas(255); !ok) return std::unexpected(ok.error());
    for (std::size_t k = 0; k < n; ++k) {
      Picture& p = pictures[k];
      std::uint32_t w = p.width, h = p.height;
      if (!(w == cell && h == cell)) {
        // The smaller factor keeps the proportions and fits both sides. In a 200 cell, 400x300
        // takes 0.5 and becomes 200x150.
        const double f = std::min(static_cast<double>(cell) / w, static_cast<double>(cell) / h);
        w = at_least_1(p.width * f);
        h = at_least_1(p.height * f);
        p = resize_picture(std::move(p), w, h);
      }
      // Centres the picture in its cell; 200x150 in a 200 cell sits 25 pixels down. The unsigned
      // subtractions rely on `w` and `h` not exceeding `cell`, which the scaling above ensures.
      const std::uint64_t x = (k % cols) * cell + (cell - w) / 2, y = (k / cols) * cell + (cell - h) / 2;
      draw_over(canvas, to_rgba8(p), static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
      // Drops the pixels once drawn, so memory falls as the grid fills.
      p = Picture{};
    }
  }
  // The result goes beside the first picture, wherever the others are. The size check at the top
  // guarantees that `front()` exists.
  const fs::path first_dir = paths.front().parent_path();
  const fs::path base = first_dir / "Combined";
  const std::string_view ext = transparent ? "png" : "jpg";
  // The encoder's own text goes inside "Couldn't save: {}".
  std::expected<std::string, std::string> bytes = std::unexpected(std::string());
  if (transparent) {
    bytes = encode_png(canvas);
  } else if (auto jpeg = encode_jpeg(to_rgb8_flat(canvas), 75)) {
    bytes = std::move(*jpeg);
  } else {
    bytes = std::unexpected(std::move(jpeg.error().cause));
  }
  if (!bytes) return std::unexpected(fmt::format("Couldn't save: {}", bytes.error()));
  auto written = runner::write_converted(base, ext, std::nullopt, *bytes);
  if (!written) return std::unexpected(fmt::format("Couldn't save: {}", written.error()));
  std::string message = left_out ? fmt::format("Put {} pictures together; {}.", paths.size(), left_out.text())
                                         : fmt::format("Put {} pictures together.", paths.size());
  return runner::RunResult{std::move(message), {*written}};
}

}  // namespace ostl::images
