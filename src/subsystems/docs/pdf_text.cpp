// Text: the words of each PDF's pages, copied out into a text file beside it.
#include <memory>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDF.hh>

#include "docs/io.hpp"
#include "docs/pdftools.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

namespace {
// Takes each message poppler would report and drops it, so a damaged PDF doesn't fill the
// program's error output.
void quiet_poppler(const std::string&, void*) {}
}  // namespace

// Works through the PDFs in order and stops at the first failure: text files already saved stay on
// disk, but the outcome then carries only the error.
runner::Outcome pdfs_to_text(std::span<const fs::path> all) {
  const std::vector<fs::path> paths = runner::filter_by_extension(all, runner::PDF_EXTS);
  poppler::set_debug_error_function(quiet_poppler, nullptr);
  runner::RunResult result;
  for (const auto& path : paths) {
    auto loaded = load_pdf(path);
    if (!loaded) return std::unexpected(loaded.error());
    // The qpdf document served only to prove that the file opens and to supply the error if not;
    // it is freed before poppler reads the same file.
    loaded->reset();
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(pdf_open_error(path, "IO error"));
    std::string text;
    {
      poppler::byte_array data(bytes->begin(), bytes->end());
      bytes->clear();
      std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data));
      if (!doc || doc->is_locked()) return std::unexpected(pdf_open_error(path, "the file can't be read"));
      for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        // A page poppler can't build adds nothing, not even the blank line that ends the others.
        if (!page) continue;
        poppler::byte_array utf8 = page->text().to_utf8();
        std::string_view s(utf8.data(), utf8.size());
        // Only the end is trimmed: strip trailing white space characters.
        std::string_view trimmed = trim_white(s);
        // An empty trim result may not point into s, so the offset is worked out only when
        // something is left. For "  a \n" the offset is 2 and the size 1, so the first 3
        // characters stay, leading spaces included.
        std::string_view kept = trimmed.empty() ? std::string_view() : s.substr(0, (trimmed.data() - s.data()) + trimmed.size());
        text += kept;
        text += "\n\n";
      }
    }
    if (all_white(text))
      return std::unexpected(
          fmt::format("{} has no text to copy out. It may be scanned pictures of pages.", name_text(path)));
    std::string crlf;
    // The extra eighth leaves room for the added carriage returns; text with more line ends than
    // that just makes the string grow.
    crlf.reserve(text.size() + text.size() / 8);
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::path wanted = path;
    wanted.replace_extension("txt");
    auto written = publish_bytes(wanted, crlf, [&](int k) { return runner::numbered_path(wanted, k); });
    if (!written) return std::unexpected(fmt::format("Couldn't save the text: {}", written.error()));
    result.created.push_back(*written);
  }
  result.message =
      fmt::format("Copied the text out of {} PDF{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::docs
