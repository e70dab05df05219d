// Fuzz target: loading a PDF as every PDF tool does (parse, the nesting and unpacking bounds, the
// page map), then what the page tools read of each page.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/testing.hpp"
#include "docs/hostile_pdfs.hpp"
#include "docs/pdf_bounds.hpp"
#include "docs/pdftools.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ostl::common::testing::TempDir dir;
  const fs::path file = dir.path() / "input.pdf";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto doc = ostl::docs::load_pdf(file);
  if (!doc) return 0;
  try {
    for (QPDFObjectHandle page : (*doc)->getAllPages()) {
      const QPDFObjGen og = page.getObjGen();
      (void)ostl::docs::copy_inherited_page_attributes(
          **doc, {static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())});
    }
  } catch (const std::exception&) {
  }
  return 0;
}

// The hostile shapes, whole (the mutations are cut to the driver's length).
extern "C" void ostl_fuzz_seeds(void (*add)(const char* data, std::size_t size)) {
  namespace h = ostl::docs::hostile;
  for (const std::string& seed :
       {h::deep_page_tree(30000), h::deep_page_tree(3), h::nested_forms(30000), h::nested_forms(3),
        h::deep_bookmarks(30000), h::deep_bookmarks(3),
        h::inflating_pages(ostl::docs::kMaxContentStreamBytes + 1), h::inflating_pages(1000, 2)})
    add(seed.data(), seed.size());
}
