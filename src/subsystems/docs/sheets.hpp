#pragma once
// Workbooks to CSV: every sheet with cells becomes a CSV file beside its workbook. The readers
// are ours: Office Open XML and OpenDocument over libzip and expat, Excel 97-2003 (compound file
// and BIFF8) and Excel binary workbooks (BIFF12 parts in a ZIP package).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "runner/runner.hpp"

namespace ostl::docs {

struct SheetCell {
  enum class Kind { Empty, Integer, Float, Text, Bool, DateTime, IsoText, Error };
  Kind kind = Kind::Empty;
  std::int64_t integer = 0;
  double number = 0;  // Float and DateTime (a serial day number)
  bool boolean = false;
  std::string text;  // Text, IsoText, Error (its code)
};

// What read_sheet answers, of kind TooLarge, for a sheet past the readers' limits (cells, or
// text in them).
inline constexpr const char* kSheetTooLarge = "The sheet is too large";

// A sheet's used range, row by row (every row as wide as the range).
using SheetRange = std::vector<std::vector<SheetCell>>;

struct Workbook {
  std::vector<std::string> sheet_names;
  // The range of sheet i; none when the sheet can't be read.
  std::function<std::expected<SheetRange, core::Error>(std::size_t)> read_sheet;
};

// Opens by extension ("xls"/"xla", "xlsx"/"xlsm"/"xlam", "xlsb", "ods"), or tries each format in
// that order for any other extension. The error is the reader's text.
std::expected<Workbook, std::string> open_workbook(const std::filesystem::path& path);
std::expected<Workbook, std::string> open_xlsx(const std::filesystem::path& path);
std::expected<Workbook, std::string> open_ods(const std::filesystem::path& path);
std::expected<Workbook, std::string> open_xls(const std::filesystem::path& path);
std::expected<Workbook, std::string> open_xlsb(const std::filesystem::path& path);

// A cell's text before quoting.
std::string sheet_cell_text(const SheetCell& cell);

runner::Outcome sheets_to_csv(std::span<const std::filesystem::path> paths);

}  // namespace ostl::docs
