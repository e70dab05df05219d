// Fuzz target: the CSV reader, and the fields it reads written back as the writer writes them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs/csv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rows = ostl::docs::parse_csv_text(text);
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (const auto& field : row) {
      if (!line.empty()) line += ',';
      line += ostl::docs::quote_csv_field(field);
    }
    lines.push_back(std::move(line));
  }
  (void)ostl::docs::csv_file_text(lines);
  (void)ostl::docs::read_decimal(text.substr(0, 64));
  return 0;
}
