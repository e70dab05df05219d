// Rotate: every page of each PDF turned by the action's angle, saved as a new PDF.
#include <algorithm>
#include <charconv>
#include <functional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fmt/format.h>

#include "docs/io.hpp"
#include "docs/pdftools.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

namespace {

// Serialises the document and publishes it under the first free name of `name(n)`.
std::expected<fs::path, std::string> save_pdf_as(QPDF& doc, const fs::path& first,
                                                 const std::function<fs::path(int)>& name) {
  // Serialising finishes before anything is published, so a document that can't be serialised
  // leaves no file. Both errors name the first choice of path, even if a later name was being
  // tried.
  auto bytes = pdf_document_bytes(doc);
  if (!bytes) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(first), bytes.error()));
  auto written = publish_bytes(first, *bytes, name);
  if (!written) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(first), written.error()));
  return *written;
}

// Attempt 0 uses the path already worked out; later attempts ask for a path afresh and don't count
// up with n.
std::expected<fs::path, std::string> save_converted(QPDF& doc, const fs::path& input, std::optional<std::string_view> tag) {
  const fs::path first = runner::converted_output_path(input, "pdf", tag);
  return save_pdf_as(doc, first, [&](int n) {
    return n == 0 ? first : runner::converted_output_path(input, "pdf", tag);
  });
}

// Skips the prefix by length without comparing it; the min keeps substr from throwing on a shorter
// id. What follows must be a whole number, and anything else means 90: "pdfx:rot:-90" gives -90,
// while an empty, overflowing or "45x" ending gives 90.
long long rotation_angle(std::string_view id) {
  std::string_view text = id.substr(std::min(id.size(), std::string_view("pdfx:rot:").size()));
  if (text.starts_with('+')) {
    // from_chars accepts a minus but no plus, so the plus is removed by hand. A second sign is
    // refused, or "+-90" would be read as -90.
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return 90;
  }
  long long v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return 90;
  return v;
}

}  // namespace

runner::Outcome rotate_pdfs(std::string_view id, std::span<const fs::path> all) {
  const std::vector<fs::path> paths = runner::filter_by_extension(all, runner::PDF_EXTS);
  // Reduced first, so adding to a page's turn can't overflow.
  const long long angle = rotation_angle(id) % 360;
  runner::RunResult result;
  for (const auto& path : paths) {
    auto loaded = load_pdf(path);
    if (!loaded) return std::unexpected(loaded.error());
    QPDF& doc = **loaded;
    try {
      for (QPDFObjectHandle page : doc.getAllPages()) {
        // A page may inherit its turn from a parent node, so the current value is read from the
        // merged attributes, while the new one is set on the page itself.
        auto eff = copy_inherited_page_attributes(doc, pdf_object_id(page));
        if (!eff) return std::unexpected(eff.error());
        QPDFObjectHandle rot = eff->getKey("/Rotate");
        const long long current = rot.isInteger() ? rot.getIntValue() % 360 : 0;
        long long turned = (current + angle) % 360;
        // The remainder keeps the sign of its left side. A page at 0 turned by -90 gives -90 and
        // becomes 270; one at 270 turned by 180 gives 450 and becomes 90.
        if (turned < 0) turned += 360;
        // Written even when it is 0, since a missing entry would let an inherited turn apply
        // again.
        if (page.isDictionary()) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(turned));
      }
    } catch (const std::exception& e) {
      return std::unexpected(pdf_library_text(e));
    }
    auto saved = save_converted(doc, path, "rotated");
    if (!saved) return std::unexpected(saved.error());
    result.created.push_back(*saved);
  }
  result.message = fmt::format("Rotated {} PDF{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::docs
