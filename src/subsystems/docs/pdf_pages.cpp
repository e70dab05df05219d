// PDF pages to pictures: every page of a source is drawn and encoded first, then written.
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>

#include "core/paths.hpp"
#include "docs/io.hpp"
#include "docs/pdf_bounds.hpp"
#include "docs/pdftools.hpp"
#include "images/images.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

// Pixel width for a page width in points: two pixels a point, held between 200 and 6000. A 595 pt
// page gives 1190, a 50 pt page 200 and a 4000 pt page 6000. The negated test also catches NaN,
// which compares false with everything, so the cast gets a value that fits.
std::uint32_t render_width(double width_pt) {
  double w = width_pt * 2;
  if (!(w >= 200)) w = 200;
  if (w > 6000) w = 6000;
  return static_cast<std::uint32_t>(std::trunc(w));
}

namespace {

// Swallows the renderer's messages; failures are reported through return values instead.
void quiet(const std::string&, void*) {}

// Why the renderer must not be given these bytes (too deep, or unpacking too far); a file the
// object library can't parse is left to the renderer's own judgement.
std::optional<std::string> bounds_problem(const std::string& bytes) {
  try {
    QPDF doc;
    doc.setSuppressWarnings(true);
    // A copy, since the caller still needs the bytes for the renderer. The true argument below
    // hands the buffer to the input source, which frees it.
    auto* buffer = new Buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer->getBuffer(), bytes.data(), bytes.size());
    doc.processInputSource(std::make_shared<BufferInputSource>("pdf", buffer, true));
    return pdf_bounds_problem(doc);
  } catch (const std::exception&) {
    // A PDF that needs a password also ends up here, because the object library throws on it; the
    // caller then reports it as locked.
    return std::nullopt;
  }
}

// The rendered page (ARGB32, white paper) as 8-bit RGB.
images::Picture rgb_of(const poppler::image& img) {
  const int w = img.width(), h = img.height();
  images::Picture p = images::blank_picture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                            images::PixelLayout::Rgb8);
  const char* data = img.const_data();
  for (int y = 0; y < h; ++y) {
    // Source rows are stepped by bytes_per_row, which may include padding, while output rows are
    // packed at three bytes a pixel. Widening before the multiplication keeps large offsets from
    // overflowing int.
    const auto* row = reinterpret_cast<const std::uint8_t*>(data + static_cast<std::ptrdiff_t>(y) * img.bytes_per_row());
    std::uint8_t* out = p.data.data() + static_cast<std::size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      // Native-endian 0xAARRGGBB, premultiplied: composite onto white.
      std::uint32_t px;
      // Copying four bytes avoids reading a byte buffer through a pointer of another type.
      std::memcpy(&px, row + 4 * x, 4);
      const std::uint32_t a = px >> 24;
      const std::uint32_t rgb[3] = {(px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF};
      // Premultiplied colour needs only the uncovered share of white added. Half-covered red,
      // alpha 128 and red 128, gives 128 + 127 = 255 for red and 0 + 127 = 127 for green and blue.
      // The cap stops a channel larger than its alpha from wrapping past 255.
      for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, rgb[c] + (255 - a)));
    }
  }
  return p;
}

}  // namespace

// Sources are finished one at a time. An error on any page returns before that source has a
// picture on disk, but pictures of earlier sources are already written by then. Any extension
// other than "jpg" is encoded as PNG.
runner::Outcome pdf_pages_to_pictures(std::span<const fs::path> paths, std::string_view extension) {
  poppler::set_debug_error_function(quiet, nullptr);
  const bool jpg = extension == "jpg";
  runner::RunResult result;
  for (const auto& path : paths) {
    const std::string stem = runner::file_stem(path);
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(fmt::format("Couldn't read the PDF: {}", bytes.error()));
    // Has to come before the renderer loads the bytes, as loading and drawing are what the limits
    // protect.
    if (auto why = bounds_problem(*bytes)) return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path), *why));
    std::vector<std::string> rendered;
    {
      // This block ends before the writing starts, so the document and renderer are released and
      // only the encoded pictures are held.
      poppler::byte_array data(bytes->begin(), bytes->end());
      bytes->clear();
      std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data));
      if (!doc) return std::unexpected(std::string("Couldn't read the PDF: The file isn't a PDF or is damaged."));
      // A locked document still loads as a non-null object, so it needs a test of its own.
      if (doc->is_locked()) return std::unexpected(std::string("Couldn't read the PDF: The file is password-protected."));
      poppler::page_renderer renderer;
      renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
      renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
      for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) return std::unexpected(fmt::format("Couldn't read the PDF: Page {} can't be read.", i + 1));
        poppler::rectf box = page->page_rect(poppler::crop_box);
        // The box is measured before the page's turn is applied, so a quarter turn swaps width and
        // height.
        const bool turned = page->orientation() == poppler::page::landscape ||
                            page->orientation() == poppler::page::seascape;
        const double width_pt = turned ? box.height() : box.width();
        const double height_pt = turned ? box.width() : box.height();
        const std::uint32_t target = render_width(width_pt);
        // The resolution that makes the page exactly the target width. A 612 by 792 pt page has
        // target 1224, so 144 dpi and a height of 1584; a 50 pt wide page is raised to 200 pixels,
        // so 288 dpi. A zero width falls back to 72 and avoids the division.
        const double dpi = width_pt > 0 ? 72.0 * target / width_pt : 72.0;
        // The height follows the page's proportions; a degenerate page gets a square.
        const int x_size = static_cast<int>(target);
        const int y_size = static_cast<int>(std::max(1.0, std::round(height_pt > 0 ? height_pt * dpi / 72.0 : target)));
        poppler::image img = renderer.render_page(page.get(), dpi, dpi, 0, 0, x_size, y_size);
        if (!img.is_valid()) return std::unexpected(fmt::format("Couldn't read the PDF: Page {} couldn't be drawn.", i + 1));
        images::Picture rgb = rgb_of(img);
        using Encoded = std::expected<std::string, std::string>;
        // The explicit conversion gives both branches of the conditional one type.
        auto encoded = jpg ? Encoded(images::encode_jpeg(rgb, 90)) : images::encode_png(rgb);
        if (!encoded) return std::unexpected(encoded.error());
        rendered.push_back(std::move(*encoded));
      }
    }
    for (std::size_t n = 0; n < rendered.size(); ++n) {
      const fs::path wanted =
          path.parent_path() / core::path_from_utf8(fmt::format("{} - page {}.{}", stem, n + 1, extension));
      auto written = publish_bytes(wanted, rendered[n], [&](int k) { return runner::numbered_path(wanted, k); });
      if (!written) return std::unexpected(written.error());
      // Clearing alone keeps the capacity; asking to shrink lets memory go as the pictures are
      // written.
      rendered[n].clear();
      rendered[n].shrink_to_fit();
      result.created.push_back(*written);
    }
  }
  result.message = fmt::format("Saved {} page picture{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::docs
