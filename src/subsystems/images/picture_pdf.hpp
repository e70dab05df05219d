#pragma once
// The picture PDF writer: one A4 page per picture, a JPEG fitted inside a 24-point margin, the
// whole file written by hand (PDF 1.4, classic cross-reference table).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runner/left_out.hpp"

namespace ostl::images {

// One prepared page: the RGB picture's size in pixels and its JPEG bytes.
struct PdfPicturePage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string jpeg;
};

// The bytes of the whole file for these pages, in order. Never fails; an empty list gives a
// valid file with no pages.
std::string picture_pdf_bytes(std::span<const PdfPicturePage> pages);

// Opens each picture (orientation applied), flattens it onto white, encodes it as JPEG at
// quality 90 and writes the PDF at `output`. Every picture is prepared before anything is
// written; the file appears whole under `output` or not at all.
// Errors: "{picture's name}: " and the opener's sentence, "Couldn't prepare image: {}", "Couldn't save PDF: {}".
std::expected<runner::LeftOut, std::string> pictures_to_pdf(std::span<const std::filesystem::path> pictures,
                                                 const std::filesystem::path& output);

}  // namespace ostl::images
