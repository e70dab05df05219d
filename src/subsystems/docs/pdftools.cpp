// What the PDF tools share: loading, the library's failure text, and the page and document helpers.
#include "docs/pdftools.hpp"

#include <cstring>
#include <set>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/files.hpp"
#include "docs/io.hpp"
#include "docs/pdf_bounds.hpp"

namespace ostl::docs {

namespace {

constexpr const char* kInheritable[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

QPDFObjGen objgen(PdfObjectId id) { return QPDFObjGen(static_cast<int>(id.number), id.generation); }
PdfObjectId object_id(QPDFObjGen og) {
  return PdfObjectId{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())};
}

}  // namespace

std::string pdf_open_error(const fs::path& path, std::string_view why) {
  return fmt::format("Couldn't open {}: {}", name_text(path), why);
}

PdfObjectId pdf_object_id(const QPDFObjectHandle& obj) { return object_id(obj.getObjGen()); }

std::string pdf_library_text(const std::exception& e) {
  // qpdf's own exceptions put the input's name and the place in the file before the message.
  if (const auto* q = dynamic_cast<const QPDFExc*>(&e)) return q->getMessageDetail();
  return e.what();
}

std::expected<std::unique_ptr<QPDF>, std::string> load_pdf(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(pdf_open_error(path, "IO error"));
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
    if (auto why = pdf_bounds_problem(*doc)) return std::unexpected(pdf_open_error(path, *why));
    // Pages are read now so that a broken page tree fails here, with the file's name.
    (void)doc->getAllPages();
    return doc;
  } catch (const std::exception& e) {
    return std::unexpected(pdf_open_error(path, pdf_library_text(e)));
  }
}

std::expected<std::unique_ptr<QPDF>, std::string> load_pdf_from_file(const fs::path& path) {
  try {
    auto doc = std::make_unique<QPDF>();
    doc->setSuppressWarnings(true);
    auto fd = core::files::open_file(path, core::files::kRead);
    if (!fd) return std::unexpected(pdf_open_error(path, "IO error"));
    auto info = core::files::file_info(*fd);
    if (!info || info->kind != core::files::FileKind::regular) return std::unexpected(pdf_open_error(path, "IO error"));
    auto file = core::files::open_stream(std::move(*fd), "rb");
    if (!file) return std::unexpected(pdf_open_error(path, "IO error"));
    // From here the document owns the stream and closes it.
    doc->processFile(name_text(path).c_str(), *file, true);
    if (auto why = pdf_bounds_problem(*doc)) return std::unexpected(pdf_open_error(path, *why));
    (void)doc->getAllPages();
    return doc;
  } catch (const std::exception& e) {
    return std::unexpected(pdf_open_error(path, pdf_library_text(e)));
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

}  // namespace ostl::docs
