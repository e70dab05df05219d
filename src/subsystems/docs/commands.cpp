#include "docs/commands.hpp"

#include "docs/csv.hpp"
#include "images/picture_pdf.hpp"
#include "docs/pdftools.hpp"
#include "docs/sheets.hpp"
#include "docs/textpdf.hpp"
#include "docs/xlsx.hpp"
#include "runner/runner.hpp"

namespace ostl::docs {

void register_document_families() {
  using runner::FamilyCall;
  runner::register_family("text_files_to_pdf", [](const FamilyCall& c) { return text_files_to_pdf(c.paths); });
  runner::register_family("csv_to_xlsx", [](const FamilyCall& c) { return csv_to_xlsx(c.paths); });
  runner::register_family("csv_to_json", [](const FamilyCall& c) { return csv_to_json(c.paths); });
  runner::register_family("json_to_csv", [](const FamilyCall& c) { return json_to_csv(c.paths); });
  runner::register_family("sheets_to_csv", [](const FamilyCall& c) { return sheets_to_csv(c.paths); });
  runner::register_family("split_pdfs", [](const FamilyCall& c) { return split_pdfs(c.paths); });
  runner::register_family("compress_pdfs",
                          [](const FamilyCall& c) { return compress_pdfs(c.paths, c.id == "pdfx:compress:strong"); });
  runner::register_family("pdf_pages_to_pictures", [](const FamilyCall& c) {
    return pdf_pages_to_pictures(c.paths, c.id.ends_with(":jpg") ? "jpg" : "png");
  });
  runner::register_family("merge_pdfs", [](const FamilyCall& c) { return merge_pdfs(c.paths); });
  runner::register_family("pdfs_to_text", [](const FamilyCall& c) { return pdfs_to_text(c.paths); });
  runner::register_family("rotate_pdfs", [](const FamilyCall& c) { return rotate_pdfs(c.id, c.paths); });
  runner::register_pictures_to_pdf(
      [](std::span<const std::filesystem::path> pictures, const std::filesystem::path& output) {
        return images::pictures_to_pdf(pictures, output);
      });
}

void register_commands(common::CommandTable&) { register_document_families(); }

}  // namespace ostl::docs
