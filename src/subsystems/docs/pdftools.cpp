// Loading, free names, page helpers, split, merge, rotate and text.
#include "docs/pdftools.hpp"

#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "docs/io.hpp"
#include "docs/pdf_bounds.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

namespace {

constexpr const char* kInheritable[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

QPDFObjGen objgen(PdfObjectId id) { return QPDFObjGen(static_cast<int>(id.number), id.generation); }
PdfObjectId object_id(QPDFObjGen og) {
  return PdfObjectId{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())};
}

std::string open_error(const fs::path& path, std::string_view why) {
  return fmt::format("Couldn't open {}: {}", name_text(path), why);
}

}  // namespace

std::string pdf_library_text(const std::exception& e) {
  // qpdf's own exceptions put the input's name and the place in the file before the message.
  if (const auto* q = dynamic_cast<const QPDFExc*>(&e)) return q->getMessageDetail();
  return e.what();
}

std::expected<std::unique_ptr<QPDF>, std::string> load_pdf(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(open_error(path, "IO error"));
  try {
    auto doc = std::make_unique<QPDF>();
    doc->setSuppressWarnings(true);
    auto* buffer = new Buffer(bytes->size());
    if (!bytes->empty()) std::memcpy(buffer->getBuffer(), bytes->data(), bytes->size());
    bytes->clear();
    bytes->shrink_to_fit();
    // Loaded with the empty password: a file locked only by an owner password opens (its
    // outputs keep its encryption), one that needs a user password fails here.
    doc->processInputSource(std::make_shared<BufferInputSource>(name_text(path), buffer, true));
    if (auto why = pdf_bounds_problem(*doc)) return std::unexpected(open_error(path, *why));
    // Pages are read now so that a broken page tree fails here, with the file's name.
    (void)doc->getAllPages();
    return doc;
  } catch (const std::exception& e) {
    return std::unexpected(open_error(path, pdf_library_text(e)));
  }
}

std::expected<std::unique_ptr<QPDF>, std::string> load_pdf_from_file(const fs::path& path) {
  try {
    auto doc = std::make_unique<QPDF>();
    doc->setSuppressWarnings(true);
    auto fd = core::files::open_file(path, core::files::kRead);
    if (!fd) return std::unexpected(open_error(path, "IO error"));
    auto info = core::files::file_info(*fd);
    if (!info || info->kind != core::files::FileKind::regular) return std::unexpected(open_error(path, "IO error"));
    auto file = core::files::open_stream(std::move(*fd), "rb");
    if (!file) return std::unexpected(open_error(path, "IO error"));
    // From here the document owns the stream and closes it.
    doc->processFile(name_text(path).c_str(), *file, true);
    if (auto why = pdf_bounds_problem(*doc)) return std::unexpected(open_error(path, *why));
    (void)doc->getAllPages();
    return doc;
  } catch (const std::exception& e) {
    return std::unexpected(open_error(path, pdf_library_text(e)));
  }
}

fs::path unique_path(fs::path wanted) {
  for (int n = 0;; ++n) {
    fs::path candidate = unique_candidate(wanted, n);
    if (!runner::path_taken(candidate)) return candidate;
  }
}

std::expected<QPDFObjectHandle, std::string> copy_inherited_page_attributes(QPDF& doc, PdfObjectId page_id) {
  try {
    QPDFObjectHandle page = doc.getObject(objgen(page_id));
    if (!page.isDictionary())
      return std::unexpected(fmt::format("object {} {} is not a dictionary", page_id.number, page_id.generation));
    QPDFObjectHandle copy = page.shallowCopy();
    std::set<QPDFObjGen> visited{page.getObjGen()};
    QPDFObjectHandle parent = page.getKey("/Parent");
    for (int depth = 0; parent.isIndirect() && depth < kMaxPdfNesting; ++depth) {
      if (!visited.insert(parent.getObjGen()).second) break;
      if (!parent.isDictionary()) break;
      for (const char* key : kInheritable) {
        if (!copy.hasKey(key) && parent.hasKey(key)) copy.replaceKey(key, parent.getKey(key).shallowCopy());
      }
      parent = parent.getKey("/Parent");
    }
    return copy;
  } catch (const std::exception& e) {
    return std::unexpected(pdf_library_text(e));
  }
}

std::expected<std::string, std::string> pdf_document_bytes(QPDF& doc) {
  try {
    QPDFWriter w(doc);
    w.setOutputMemory();
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(true);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const std::exception& e) {
    return std::unexpected(pdf_library_text(e));
  }
}

namespace {

// Serialises the document and publishes it under the first free name of `name(n)`.
std::expected<fs::path, std::string> save_pdf_as(QPDF& doc, const fs::path& first,
                                                 const std::function<fs::path(int)>& name) {
  auto bytes = pdf_document_bytes(doc);
  if (!bytes) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(first), bytes.error()));
  auto written = publish_bytes(first, *bytes, name);
  if (!written) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(first), written.error()));
  return *written;
}

std::expected<fs::path, std::string> save_converted(QPDF& doc, const fs::path& input, std::optional<std::string_view> tag) {
  const fs::path first = runner::converted_output_path(input, "pdf", tag);
  return save_pdf_as(doc, first, [&](int n) {
    return n == 0 ? first : runner::converted_output_path(input, "pdf", tag);
  });
}

}  // namespace

// ---- split ----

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
      return std::unexpected(open_error(path, pdf_library_text(e)));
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
      auto written = publish_bytes(wanted, *bytes, [&](int k) { return unique_candidate(wanted, k); });
      if (!written) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(wanted), written.error()));
      result.created.push_back(*written);
    }
  }
  result.message = fmt::format("Split into {} page file{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

// ---- merge ----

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
        auto eff = copy_inherited_page_attributes(src, object_id(p.getObjGen()));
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

// ---- rotate ----

namespace {

long long rotation_angle(std::string_view id) {
  std::string_view text = id.substr(std::min(id.size(), std::string_view("pdfx:rot:").size()));
  if (text.starts_with('+')) {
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
        auto eff = copy_inherited_page_attributes(doc, object_id(page.getObjGen()));
        if (!eff) return std::unexpected(eff.error());
        QPDFObjectHandle rot = eff->getKey("/Rotate");
        const long long current = rot.isInteger() ? rot.getIntValue() % 360 : 0;
        long long turned = (current + angle) % 360;
        if (turned < 0) turned += 360;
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

// ---- text ----

namespace {
void quiet_poppler(const std::string&, void*) {}
}  // namespace

runner::Outcome pdfs_to_text(std::span<const fs::path> all) {
  const std::vector<fs::path> paths = runner::filter_by_extension(all, runner::PDF_EXTS);
  poppler::set_debug_error_function(quiet_poppler, nullptr);
  runner::RunResult result;
  for (const auto& path : paths) {
    auto loaded = load_pdf(path);
    if (!loaded) return std::unexpected(loaded.error());
    loaded->reset();
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(open_error(path, "IO error"));
    std::string text;
    {
      poppler::byte_array data(bytes->begin(), bytes->end());
      bytes->clear();
      std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data));
      if (!doc || doc->is_locked()) return std::unexpected(open_error(path, "the file can't be read"));
      for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        poppler::byte_array utf8 = page->text().to_utf8();
        std::string_view s(utf8.data(), utf8.size());
        // Only the end is trimmed: strip trailing white space characters.
        std::string_view trimmed = trim_white(s);
        std::string_view kept = trimmed.empty() ? std::string_view() : s.substr(0, (trimmed.data() - s.data()) + trimmed.size());
        text += kept;
        text += "\n\n";
      }
    }
    if (all_white(text))
      return std::unexpected(
          fmt::format("{} has no text to copy out. It may be scanned pictures of pages.", name_text(path)));
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 8);
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::path wanted = path;
    wanted.replace_extension("txt");
    auto written = publish_bytes(wanted, crlf, [&](int k) { return unique_candidate(wanted, k); });
    if (!written) return std::unexpected(fmt::format("Couldn't save the text: {}", written.error()));
    result.created.push_back(*written);
  }
  result.message =
      fmt::format("Copied the text out of {} PDF{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::docs
