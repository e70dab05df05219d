#pragma once
// Hostile PDF shapes made in code, for the tests and the fuzz target's seeds: nesting deep enough
// to exhaust a thread's stack if walked by recursion, and small streams that unpack to far more.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

namespace ostl::docs::hostile {

// A PDF file of the given object bodies (object i + 1 is bodies[i]; object 1 is the catalog).
inline std::string pdf_of(const std::vector<std::string>& bodies) {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n", i + 1);
    out += bodies[i];
    out += "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies.size() + 1);
  for (std::size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", bodies.size() + 1, xref);
  return out;
}

inline std::string stream_body(const std::string& dict_entries, const std::string& data) {
  return fmt::format("<< {} /Length {} >>\nstream\n", dict_entries, data.size()) + data + "\nendstream";
}

inline std::string deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// `pages_objects` starts at object 2 and holds the page (its number given) with its resources.
inline std::string page_body(int parent, int contents, const std::string& resources) {
  return fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 200] /Contents {} 0 R /Resources {} >>",
                     parent, contents, resources);
}

constexpr const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// One page under `levels` page-tree nodes, each the only kid of the one above.
inline std::string deep_page_tree(int levels) {
  std::vector<std::string> b{"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int j = 0; j < levels; ++j) {
    const int self = 2 + j;
    std::string parent = j > 0 ? fmt::format(" /Parent {} 0 R", self - 1) : "";
    b.push_back(fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1{} >>", self + 1, parent));
  }
  const int page = 2 + levels;
  b.push_back(page_body(page - 1, page + 1, fmt::format("<< /Font << /F1 {} 0 R >> >>", page + 2)));
  b.push_back(stream_body("", "BT /F1 12 Tf 20 100 Td (Deep) Tj ET"));
  b.push_back(kFont);
  return pdf_of(b);
}

// One page whose content draws a form that draws a form ... `levels` forms deep.
inline std::string nested_forms(int levels) {
  std::vector<std::string> b{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             page_body(2, 4, "<< /XObject << /X 6 0 R >> >>"), "", ""};
  b[3] = stream_body("", "/X Do");
  b[4] = kFont;
  for (int k = 0; k < levels; ++k) {
    const int self = 6 + k;
    const bool last = k + 1 == levels;
    const std::string res = last ? "<< /Font << /F1 5 0 R >> >>" : fmt::format("<< /XObject << /X {} 0 R >> >>", self + 1);
    b.push_back(stream_body("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources " + res,
                            last ? "BT /F1 12 Tf 20 100 Td (Nested) Tj ET" : "/X Do"));
  }
  return pdf_of(b);
}

// One page and bookmarks `levels` deep, each the only child of the one above.
inline std::string deep_bookmarks(int levels) {
  std::vector<std::string> b{"<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             page_body(2, 4, "<< /Font << /F1 5 0 R >> >>"),
                             stream_body("", "BT /F1 12 Tf 20 100 Td (Marked) Tj ET"), kFont,
                             "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>"};
  for (int k = 0; k < levels; ++k) {
    const int self = 7 + k;
    const std::string kids = k + 1 < levels ? fmt::format(" /First {0} 0 R /Last {0} 0 R /Count 1", self + 1) : "";
    b.push_back(fmt::format("<< /Title (Level {}) /Parent {} 0 R /Dest [3 0 R /Fit]{} >>", k + 1, self - 1, kids));
  }
  return pdf_of(b);
}

// `pages` pages whose content streams each unpack to `unpacked` bytes of blanks.
inline std::string inflating_pages(std::uint64_t unpacked, int pages = 1) {
  const std::string packed = deflated(std::string(unpacked, ' '));
  std::vector<std::string> b{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    const int page = 3 + 2 * p;
    kids += fmt::format("{} 0 R ", page);
    b.push_back(page_body(2, page + 1, "<< >>"));
    b.push_back(stream_body("/Filter /FlateDecode", packed));
  }
  b[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return pdf_of(b);
}

}  // namespace ostl::docs::hostile
