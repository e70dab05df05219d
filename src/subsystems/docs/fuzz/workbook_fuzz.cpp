// Fuzz target: the workbook readers. The first byte picks the reader (xlsx, ods, xls, xlsb); the
// rest is the file, written where the reader opens it.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "common/testing.hpp"
#include "docs/sheets.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ostl::common::testing::TempDir dir;
  if (size == 0) return 0;
  static const char* kExts[] = {"xlsx", "ods", "xls", "xlsb"};
  const unsigned which = data[0] % 4;
  const fs::path file = dir.path() / (std::string("book.") + kExts[which]);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  auto book = which == 0 ? ostl::docs::open_xlsx(file)
              : which == 1 ? ostl::docs::open_ods(file)
              : which == 2 ? ostl::docs::open_xls(file)
                           : ostl::docs::open_xlsb(file);
  if (book) {
    for (std::size_t i = 0; i < book->sheet_names.size() && i < 8; ++i) {
      auto range = book->read_sheet(i);
      if (!range) continue;
      for (const auto& row : *range) {
        for (const auto& cell : row) (void)ostl::docs::sheet_cell_text(cell);
      }
    }
  }
  return 0;
}
