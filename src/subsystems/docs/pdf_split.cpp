// Split: every page of a PDF as a file of its own.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "docs/io.hpp"
#include "docs/pdftools.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

namespace {

// A new document holding only `page` (inherited attributes already on it) and what it uses: its
// annotations and the form fields behind them, its page label, the document information. The
// structure tree, outlines, names and everything else that belongs to the whole document stay
// behind; references from the page to other pages become null.
std::expected<std::string, std::string> page_file_bytes(QPDF& src, QPDFObjectHandle page, std::size_t index,
                                                        QPDFAcroFormDocumentHelper& src_forms,
                                                        QPDFPageLabelDocumentHelper& src_labels) {
  try {
    QPDF out;
    out.emptyPDF();
    out.setSuppressWarnings(true);
    QPDFPageDocumentHelper out_pages(out);
    out_pages.addPage(QPDFPageObjectHelper(page), false);
    QPDFObjectHandle copied = out.getAllPages().back();
    if (src_forms.hasAcroForm()) {
      QPDFAcroFormDocumentHelper out_forms(out);
      out_forms.fixCopiedAnnotations(copied, page, src_forms);
    }
    if (src_labels.hasPageLabels()) {
      std::vector<QPDFObjectHandle> nums;
      const auto at = static_cast<long long>(index);
      src_labels.getLabelsForPageRange(at, at, 0, nums);
      QPDFObjectHandle labels = QPDFObjectHandle::newDictionary();
      labels.replaceKey("/Nums", QPDFObjectHandle::newArray(nums));
      out.getRoot().replaceKey("/PageLabels", labels);
    }
    QPDFObjectHandle info = src.getTrailer().getKey("/Info");
    if (info.isIndirect() && info.isDictionary()) out.getTrailer().replaceKey("/Info", out.copyForeignObject(info));
    QPDFWriter w(out);
    w.setOutputMemory();
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(true);
    w.setMinimumPDFVersion(src.getPDFVersion(), src.getExtensionLevel());
    if (src.isEncrypted()) w.copyEncryptionParameters(src);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const std::exception& e) {
    return std::unexpected(pdf_library_text(e));
  }
}

}  // namespace

runner::Outcome split_pdfs(std::span<const fs::path> paths) {
  runner::RunResult result;
  for (const auto& path : paths) {
    auto loaded = load_pdf(path);
    if (!loaded) return std::unexpected(loaded.error());
    QPDF& src = **loaded;
    std::vector<QPDFObjectHandle> pages;
    try {
      // Attributes a page inherits go onto the page, and resources that pages share are cut to
      // what each page's content uses, so a page file carries nothing of the other pages.
      src.pushInheritedAttributesToPage();
      QPDFPageDocumentHelper(src).removeUnreferencedResources();
      pages = src.getAllPages();
    } catch (const std::exception& e) {
      return std::unexpected(pdf_open_error(path, pdf_library_text(e)));
    }
    if (pages.empty()) continue;
    QPDFAcroFormDocumentHelper src_forms(src);
    QPDFPageLabelDocumentHelper src_labels(src);
    const std::string stem = runner::file_stem(path);
    // One page file per step: each is made, written and dropped before the next page.
    for (std::size_t n = 0; n < pages.size(); ++n) {
      // The program is ending: the page files made so far are whole; no more are begun.
      if (core::stop_requested()) return std::unexpected(std::string(core::kStoppingText));
      const fs::path wanted = path.parent_path() / core::path_from_utf8(fmt::format("{} - page {}.pdf", stem, n + 1));
      auto bytes = page_file_bytes(src, pages[n], n, src_forms, src_labels);
      if (!bytes) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(wanted), bytes.error()));
      auto written = publish_bytes(wanted, *bytes, [&](int k) { return runner::numbered_path(wanted, k); });
      if (!written) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(wanted), written.error()));
      result.created.push_back(*written);
    }
  }
  result.message = fmt::format("Split into {} page file{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::docs
