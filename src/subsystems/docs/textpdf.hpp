#pragma once
// Text files to PDF: plain text set in 10.5-point Helvetica on A4 pages, 50 lines a page,
// lines wrapped at 92 characters; the file (PDF 1.5, cross-reference stream) is written by hand.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runner/runner.hpp"

namespace ostl::docs {

// The whole file as UTF-8 text (UTF-16 with its byte-order mark decoded, invalid sequences become
// U+FFFD, "\r\n" becomes "\n", a byte-order mark stays). Error: "Couldn't open {}: {}" with the
// file name and the system's text, or why the bytes are not text (UTF-32, a binary file).
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Display lines of one source line, each at most `width` characters.
std::vector<std::u32string> wrap_line(std::u32string_view line, std::size_t width);
// One byte per character, WinAnsi as the page font shows it.
std::string to_win_ansi(std::u32string_view line);

struct FontSet;
class FontCatalog;

// The bytes of the PDF for these display lines (already wrapped). Without `fonts` every
// character is set in the page font; with them, the characters they draw are set in those.
std::string text_pdf_bytes(std::span<const std::u32string> display_lines, const FontSet* fonts = nullptr);

// The PDF of these display lines: in the page font alone when it shows every character, else
// with subsets of installed fonts embedded for the others. `not_shown` counts the characters
// that no installed font covers (set as "?").
struct TextPdf {
  std::string bytes;
  std::uint64_t not_shown = 0;
};
TextPdf text_pdf(std::span<const std::u32string> display_lines, FontCatalog& fonts);
// All display lines of a text.
std::vector<std::u32string> text_display_lines(std::string_view text);

// One PDF per file beside it: "Made {} PDF{}." (and " {} character{} could not be shown." when
// some had no font), or the first failure.
runner::Outcome text_files_to_pdf(std::span<const std::filesystem::path> paths, FontCatalog& fonts);

}  // namespace ostl::docs
