// pictures_to_pdf: every picture prepared (opened upright, flattened onto white, JPEG at 90)
// before a byte is written; then one file, published without replacing anything.
#include <fmt/format.h>

#include "core/files.hpp"
#include "images/picture_pdf.hpp"
#include "images/images.hpp"
#include "runner/output_names.hpp"

namespace ostl::images {

std::expected<runner::LeftOut, std::string> pictures_to_pdf(std::span<const std::filesystem::path> pictures,
                                                 const std::filesystem::path& output) {
  std::vector<PdfPicturePage> pages;
  pages.reserve(pictures.size());
  runner::LeftOut left_out;
  for (const auto& path : pictures) {
    auto opened = open_picture(path);
    // One picture among many: the sentence names it.
    if (!opened) return std::unexpected(fmt::format("{}: {}", runner::file_name_text(path).value_or(""), opened.error()));
    // What was left out is gathered over all the pictures into one value for the whole file.
    left_out |= opened->left_out();
    Picture rgb = to_rgb8_flat(opened->picture);
    // Frees the decoded raster before encoding, so only the flattened copy is held while the JPEG
    // is made.
    opened->picture = {};
    auto jpeg = encode_jpeg(rgb, 90);
    if (!jpeg) return std::unexpected(fmt::format("Couldn't prepare image: {}", jpeg.error()));
    pages.push_back(PdfPicturePage{rgb.width, rgb.height, std::move(*jpeg)});
  }
  const std::string bytes = picture_pdf_bytes(pages);
  // The JPEGs now live inside `bytes`, so their separate copies are dropped before the write.
  pages.clear();
  const std::filesystem::path tmp = core::files::temp_sibling(output);
  if (auto made = core::files::create_exclusive(tmp, bytes); !made) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return std::unexpected(fmt::format("Couldn't save PDF: {}", made.error()));
  }
  auto moved = core::files::rename_no_replace(tmp, output);
  // Two outcomes fail here: an error from the rename, and a false value, reported as an existing
  // file. Both remove the temporary file, and the error_code form of remove doesn't throw, so the
  // sentence returned is still the one about saving.
  if (!moved || !*moved) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return std::unexpected(fmt::format("Couldn't save PDF: {}", moved ? std::string("File exists") : moved.error()));
  }
  return left_out;
}

}  // namespace ostl::images
