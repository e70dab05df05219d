#pragma once
// The PDF tools on the PDF object library (qpdf) and the page renderer (poppler). pdftools.cpp
// holds what they share (loading, page and document helpers); each action has a file of its own:
// pdf_split, pdf_merge, pdf_rotate, pdf_text, pdfcompress, pdf_pages.
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runner.hpp"

class QPDF;
class QPDFObjectHandle;

namespace ostl::docs {

namespace fs = std::filesystem;

struct PdfObjectId {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
};

// The library's description of a failure, without the input's name and place that qpdf's own
// exceptions put before it.
std::string pdf_library_text(const std::exception& e);

// Parses the whole file. "Couldn't open {}: {}" with the file name and "IO error" or the
// library's text; an encrypted file is refused too.
std::expected<std::unique_ptr<QPDF>, std::string> load_pdf(const fs::path& path);
// The same, but the document reads its stream data from the file as it is asked for instead of
// holding the whole file in memory (the file must stay in place while the document is used).
std::expected<std::unique_ptr<QPDF>, std::string> load_pdf_from_file(const fs::path& path);
// "Couldn't open {}: {}" with the file name and `why`.
std::string pdf_open_error(const fs::path& path, std::string_view why);

// The object number and generation of an object of a document.
PdfObjectId pdf_object_id(const QPDFObjectHandle& obj);

// A copy of the page's dictionary with Resources, MediaBox, CropBox and Rotate filled in from the
// nearest ancestor that has them. The error is the library's text.
std::expected<QPDFObjectHandle, std::string> copy_inherited_page_attributes(QPDF& doc, PdfObjectId page);

// The whole document as file bytes (unfiltered streams compressed with Flate).
std::expected<std::string, std::string> pdf_document_bytes(QPDF& doc);

// ---- picture recompression ----
struct PdfImageJob {
  std::string data;  // stored JPEG, or 8-bit samples (gray or RGB, rows top to bottom)
  PdfObjectId id;
  std::uint64_t stored_len = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_jpeg = false;
  std::uint8_t components = 3;
};
struct PdfImageResult {
  PdfObjectId id;
  std::string data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct PdfImageWork {
  std::span<const PdfImageJob> jobs;
  std::atomic<std::uint64_t> next{0};
  std::uint32_t longest_side = 2400;
  std::uint8_t quality = 82;
  std::mutex results_mu;
  std::vector<PdfImageResult> results;
};
// One worker: claims jobs until the list is exhausted; a job that doesn't shrink leaves nothing.
void recompress_pdf_images_worker(PdfImageWork& work);
// The eligible image streams of the document, in object order.
std::vector<PdfImageJob> pdf_image_jobs(QPDF& doc);
// Re-encodes the eligible pictures on a pool of workers and writes the smaller ones back. With a
// `spill_folder`, the new pictures wait in an unnamed file there until the document is written.
void recompress_pdf_images(QPDF& doc, std::uint32_t longest_side, std::uint8_t quality,
                           const fs::path& spill_folder = {});

// "Compressed: {} -> {} ({}% smaller)." or the "already small" sentence.
std::string compression_message(std::uint64_t before, std::uint64_t after);

// ---- the actions ----
runner::Outcome split_pdfs(std::span<const fs::path> paths);
runner::Outcome merge_pdfs(std::span<const fs::path> paths);
runner::Outcome rotate_pdfs(std::string_view id, std::span<const fs::path> paths);
runner::Outcome pdfs_to_text(std::span<const fs::path> paths);
runner::Outcome compress_pdfs(std::span<const fs::path> paths, bool strong);
runner::Outcome pdf_pages_to_pictures(std::span<const fs::path> paths, std::string_view extension);

// The render width for a page `width_pt` points wide: doubled, clamped to 200..6000, truncated.
std::uint32_t render_width(double width_pt);

}  // namespace ostl::docs
