/*
 * Fills the runner's engine table with the document conversions. Each family name is tied to a
 * small adapter that takes the paths out of the call and hands them to a converter, whose outcome
 * goes straight back to the runner. Where one family covers several variants, the adapter or the
 * converter reads the choice from the call's id. The picture PDF writer is set as a plain callable
 * because it takes an output path instead of a family call.
 */
#include "docs/commands.hpp"

#include <memory>

#include "docs/csv.hpp"
#include "images/picture_pdf.hpp"
#include "docs/pdftools.hpp"
#include "docs/sheets.hpp"
#include "docs/textfont.hpp"
#include "docs/textpdf.hpp"
#include "docs/xlsx.hpp"
#include "runner/runner.hpp"

namespace ostl::docs {

void register_document_families(runner::Engines& engines) {
  using runner::FamilyCall;
  // The fonts live as long as the engines that use them.
  auto fonts = std::make_shared<FontCatalog>();
  // The lambda captures the shared pointer by value, so the catalogue lives as long as this
  // registered adapter or a copy of it.
  engines.add_family("text_files_to_pdf", [fonts](const FamilyCall& c) { return text_files_to_pdf(c.paths, *fonts); });
  engines.add_family("csv_to_xlsx", [](const FamilyCall& c) { return csv_to_xlsx(c.paths); });
  engines.add_family("csv_to_json", [](const FamilyCall& c) { return csv_to_json(c.paths); });
  engines.add_family("json_to_csv", [](const FamilyCall& c) { return json_to_csv(c.paths); });
  engines.add_family("sheets_to_csv", [](const FamilyCall& c) { return sheets_to_csv(c.paths); });
  engines.add_family("split_pdfs", [](const FamilyCall& c) { return split_pdfs(c.paths); });
  // Only this exact id asks for strong compression; any other id of the family gets the ordinary
  // one.
  engines.add_family("compress_pdfs",
                     [](const FamilyCall& c) { return compress_pdfs(c.paths, c.id == "pdfx:compress:strong"); });
  engines.add_family("pdf_pages_to_pictures", [](const FamilyCall& c) {
    return pdf_pages_to_pictures(c.paths, c.id.ends_with(":jpg") ? "jpg" : "png");
  });
  engines.add_family("merge_pdfs", [](const FamilyCall& c) { return merge_pdfs(c.paths); });
  engines.add_family("pdfs_to_text", [](const FamilyCall& c) { return pdfs_to_text(c.paths); });
  // The whole id is passed on, so rotate_pdfs itself works out the rotation.
  engines.add_family("rotate_pdfs", [](const FamilyCall& c) { return rotate_pdfs(c.id, c.paths); });
  engines.pictures_to_pdf = [](std::span<const std::filesystem::path> pictures, const std::filesystem::path& output) {
    return images::pictures_to_pdf(pictures, output);
  };
}

}  // namespace ostl::docs
