#pragma once
// Pieces the workbook readers share: the sparse cell grid that becomes a used range, ZIP entry
// reads and package relationships. Internal to the document tools.
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docs/sheets.hpp"

struct zip;

namespace ostl::docs::sheet_parts {

inline constexpr std::uint64_t kMaxRows = 1048576;
inline constexpr std::uint64_t kMaxCols = 16384;

// The largest used range made dense (a full Excel 97-2003 sheet): two far-apart cells must not
// ask for the whole grid's memory.
inline constexpr std::uint64_t kMaxRangeCells = std::uint64_t{1} << 24;
// The text all cells of one sheet may hold: one shared string used by millions of cells would
// otherwise fill memory and a CSV file of hundreds of gigabytes.
inline constexpr std::uint64_t kMaxSheetTextBytes = std::uint64_t{128} << 20;

using CellAt = std::pair<std::uint64_t, std::uint64_t>;  // row, column from 0

// A cell whose formula only copies another cell of its sheet ("=G2").
struct CellCopy {
  CellAt at;
  CellAt from;
};

// Sparse cells gathered by a reader, turned into the used range.
struct CellGrid {
  std::map<std::pair<std::uint64_t, std::uint64_t>, SheetCell> cells;
  std::uint64_t text_bytes = 0;
  bool over = false;  // past a limit: the cells are dropped and no more are taken
  void put(std::uint64_t r, std::uint64_t c, SheetCell cell);
  bool full() const { return over; }
  // A number copied from a date is that date, whatever its own format shows: in a workbook of the
  // 1904 system it is counted from 1900 like the date it copies.
  void follow_date_copies(const std::vector<CellCopy>& copies, bool date1904);
  // kSheetTooLarge (kind TooLarge) when the cells passed kMaxSheetTextBytes or kMaxRangeCells,
  // or the range would pass kMaxRangeCells.
  std::expected<SheetRange, core::Error> range() const;
};

struct Zip {
  ::zip* z = nullptr;
  ~Zip();
};

// The error is libzip's text.
std::expected<std::unique_ptr<Zip>, std::string> open_zip(const std::filesystem::path& path);
// Workbook parts larger than this once unpacked are not read: a small archive could otherwise
// unpack to gigabytes in memory.
inline constexpr std::uint64_t kMaxZipEntryBytes = 256ull << 20;
// One entry's unpacked bytes; nothing when it is missing, damaged or larger than `max_bytes`.
std::optional<std::string> zip_entry(Zip& zip, const std::string& name, std::uint64_t max_bytes = kMaxZipEntryBytes);

// Relationship id -> (type, target) of a .rels part; empty when it is missing or damaged.
using Relationships = std::map<std::string, std::pair<std::string, std::string>>;
Relationships read_relationships(Zip& zip, const std::string& part);
// A relationship target resolved against the folder of its source part ("xl/").
std::string resolve_target(std::string_view base_dir, std::string_view target);
// The workbook part named by the package relationships, else `fallback`.
std::string office_document_part(Zip& zip, const std::string& fallback);

// Little-endian fields; the caller has checked the bounds.
inline std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
inline std::uint32_t le32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(le16(s, at)) | static_cast<std::uint32_t>(le16(s, at + 2)) << 16;
}
inline std::uint64_t le64(std::string_view s, std::size_t at) {
  return static_cast<std::uint64_t>(le32(s, at)) | static_cast<std::uint64_t>(le32(s, at + 4)) << 32;
}
inline double le_double(std::string_view s, std::size_t at) {
  const std::uint64_t bits = le64(s, at);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The error code text for a BIFF error byte (shared by XLS and XLSB); none for an unknown code.
std::optional<std::string> biff_error_text(std::uint8_t code);
// The double of a BIFF RK number.
double rk_number(std::uint32_t rk);

// Whether a number format shows a date (a day, month or year), as against a plain number, a time
// of day or a duration: built-in formats by their id, others by their format code.
bool is_date_format(std::uint32_t id, std::string_view code);

// The cell formats that show dates, and the workbook's date system. Date serials are given in the
// 1900 system whatever the workbook counts from: day 0 of the 1904 system is day 1462 of the 1900
// one.
struct DateStyles {
  std::vector<bool> date_xf;  // by cell format index
  bool date1904 = false;
  // A number cell in the format `xf`: a date-time in the 1900 system when the format shows a date.
  SheetCell number(double v, std::uint64_t xf) const;
};

}  // namespace ostl::docs::sheet_parts
