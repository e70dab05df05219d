// Merge: the pages of several PDFs, their form fields with them, in one new PDF.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <fmt/format.h>

#include "docs/io.hpp"
#include "docs/pdftools.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

runner::Outcome merge_pdfs(std::span<const fs::path> all) {
  const std::vector<fs::path> paths = runner::filter_by_extension(all, runner::PDF_EXTS);
  if (paths.size() < 2) return std::unexpected(std::string("Select two or more PDFs to merge"));
  try {
    QPDF out;
    out.emptyPDF();
    out.setSuppressWarnings(true);
    // A valid (empty) tree from the start: the form helper reads the pages while fields arrive.
    QPDFObjectHandle root = out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Kids [] /Count 0 >>"));
    // The catalog comes first so that the form helper puts the merged fields into it.
    QPDFObjectHandle catalog = QPDFObjectHandle::newDictionary();
    catalog.replaceKey("/Type", QPDFObjectHandle::newName("/Catalog"));
    catalog.replaceKey("/Pages", root);
    catalog = out.makeIndirectObject(catalog);
    QPDFObjectHandle trailer = out.getTrailer();
    // The writer numbers /Size itself; /Root is the only entry of ours.
    for (const auto& key : trailer.getKeys())
      if (key != "/Size") trailer.removeKey(key);
    trailer.replaceKey("/Root", catalog);
    QPDFAcroFormDocumentHelper out_forms(out);
    std::vector<QPDFObjectHandle> kids;
    // Copied streams read their data from the sources when the result is written.
    std::vector<std::unique_ptr<QPDF>> sources;
    for (const auto& path : paths) {
      auto loaded = load_pdf(path);
      if (!loaded) return std::unexpected(loaded.error());
      QPDF& src = **loaded;
      const std::vector<QPDFObjectHandle> pages = src.getAllPages();
      std::vector<std::pair<QPDFObjGen, QPDFObjectHandle>> page_list;
      for (auto p : pages) {
        auto eff = copy_inherited_page_attributes(src, pdf_object_id(p));
        if (!eff) return std::unexpected(eff.error());
        page_list.emplace_back(p.getObjGen(), *eff);
      }
      for (auto& [og, eff] : page_list) {
        eff.removeKey("/Parent");
        src.replaceObject(og, eff);
      }
      // Fields and their widgets are copied through the form helper, which gives every page its
      // own annotations, puts the fields into the merged form and renames a field whose name an
      // earlier source already uses.
      QPDFAcroFormDocumentHelper src_forms(src);
      const bool forms = src_forms.hasAcroForm();
      for (auto& [og, eff] : page_list) {
        QPDFObjectHandle from = src.getObject(og);
        QPDFObjectHandle copied = out.copyForeignObject(from);
        copied.replaceKey("/Parent", root);
        if (forms) out_forms.fixCopiedAnnotations(copied, from, src_forms);
        kids.push_back(copied);
      }
      sources.push_back(std::move(*loaded));
    }
    // The sources' catalogs, page trees and outlines stay behind, should a page have led to them.
    for (auto& obj : out.getAllObjects()) {
      if (obj.getObjGen() == root.getObjGen() || obj.getObjGen() == catalog.getObjGen()) continue;
      if (!obj.isDictionary() && !obj.isStream()) continue;
      QPDFObjectHandle type = (obj.isStream() ? obj.getDict() : obj).getKey("/Type");
      if (!type.isName()) continue;
      const std::string t = type.getName();
      if (t == "/Catalog" || t == "/Pages" || t == "/Outlines" || t == "/Outline")
        out.replaceObject(obj.getObjGen(), QPDFObjectHandle::newNull());
    }
    QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
    tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));
    out.replaceObject(root.getObjGen(), tree);

    const fs::path first = runner::converted_output_path(paths.front(), "pdf", "merged");
    auto bytes = [&]() -> std::expected<std::string, std::string> {
      try {
        QPDFWriter w(out);
        w.setOutputMemory();
        w.setDecodeLevel(qpdf_dl_none);
        w.setCompressStreams(true);
        w.forcePDFVersion("1.7");
        w.write();
        auto buf = w.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
      } catch (const std::exception& e) {
        return std::unexpected(pdf_library_text(e));
      }
    }();
    if (!bytes) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(first), bytes.error()));
    auto written = publish_bytes(first, *bytes, [&](int n) {
      return n == 0 ? first : runner::converted_output_path(paths.front(), "pdf", "merged");
    });
    if (!written) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(first), written.error()));
    return runner::RunResult{fmt::format("Merged {} PDFs ({} pages).", paths.size(), kids.size()), {*written}};
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Couldn't merge: {}", pdf_library_text(e)));
  }
}

}  // namespace ostl::docs
