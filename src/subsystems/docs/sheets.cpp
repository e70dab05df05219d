// Workbooks to CSV: the reader chosen by extension (or by trying each), and every sheet with
// cells written as a CSV file beside its workbook.
#include "docs/sheets.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "docs/csv.hpp"
#include "docs/io.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

// Opens workbooks through the reader that fits and writes each sheet with cells as a CSV file. The
// extension picks the reader; an unknown one has the readers tried in turn until one succeeds.
// Sheets are read, turned to text and written one after another, while the lists of unreadable and
// oversized sheets build up for the closing message. A workbook that won't open or a file that
// can't be written ends the whole run, but a sheet that can't be read is only noted.
std::expected<Workbook, std::string> open_workbook(const std::filesystem::path& path) {
  const std::string ext = runner::file_extension(path).value_or("");
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_xlsx(path);
  if (ext == "ods") return open_ods(path);
  if (ext == "xls" || ext == "xla") return open_xls(path);
  if (ext == "xlsb") return open_xlsb(path);
  if (auto b = open_xls(path)) return b;
  if (auto x = open_xlsx(path)) return x;
  if (auto b = open_xlsb(path)) return b;
  if (auto o = open_ods(path)) return o;
  return std::unexpected(std::string("Cannot detect file format"));
}

namespace {

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Whole numbers lose their decimal part, so 3.0 is written as 3. Below 1e15 a double holds every
  // whole number exactly and the cast fits in 64 bits.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<std::int64_t>(v));
  return core::plain_decimal(v);
}

// Characters a file name can't hold on the systems the files travel to.
std::string safe_sheet_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Works byte by byte, which leaves UTF-8 letters whole because their bytes are all 0x80 or
    // above. "Q1/Q2" becomes "Q1_Q2".
    out += (u < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) ? '_' : c;
  }
  if (out == "." || out == "..") out = std::string(out.size(), '_');
  return out;
}

}  // namespace

std::string sheet_cell_text(const SheetCell& cell) {
  switch (cell.kind) {
    case SheetCell::Kind::Empty: return "";
    case SheetCell::Kind::Integer: return std::to_string(cell.integer);
    case SheetCell::Kind::Float:
    // A date is written as its serial number in the 1900 system, not as a calendar date.
    case SheetCell::Kind::DateTime: return float_text(cell.number);
    case SheetCell::Kind::Bool: return cell.boolean ? "true" : "false";
    case SheetCell::Kind::Text:
    case SheetCell::Kind::IsoText:
    case SheetCell::Kind::Error: return cell.text;
  }
  return "";
}

runner::Outcome sheets_to_csv(std::span<const std::filesystem::path> paths) {
  runner::RunResult result;
  std::vector<std::string> unreadable;
  std::vector<std::string> too_large;
  for (const auto& path : paths) {
    auto book = open_workbook(path);
    // CSV files made from earlier workbooks stay on disk when this returns.
    if (!book) return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path), book.error()));
    const std::size_t count = book->sheet_names.size();
    const std::string stem = runner::file_stem(path);
    for (std::size_t i = 0; i < count; ++i) {
      auto range = book->read_sheet(i);
      if (!range) {
        // Oversized sheets are kept apart from unreadable ones because each has a full sentence of
        // its own, which can also serve as the error when no file is made.
        if (range.error().kind == core::ErrorKind::TooLarge)
          too_large.push_back(fmt::format("The sheet \"{}\" of {} is too large to turn into CSV.",
                                          book->sheet_names[i], name_text(path)));
        else
          unreadable.push_back(book->sheet_names[i]);
        continue;
      }
      if (range->empty()) continue;
      std::vector<std::string> lines;
      lines.reserve(range->size());
      for (const auto& row : *range) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
          if (c) line += ',';
          line += quote_csv_field(sheet_cell_text(row[c]));
        }
        lines.push_back(std::move(line));
      }
      // The cells are no longer needed once the lines exist, so they are released before the file
      // text is built and adds another copy.
      range->clear();
      const std::filesystem::path naming =
          count == 1 ? path
                     : path.parent_path() / core::path_from_utf8(fmt::format("{} - {}.xlsx", stem,
                                                                             safe_sheet_name(book->sheet_names[i])));
      auto written = runner::write_converted(naming, "csv", std::nullopt, csv_file_text(lines));
      if (!written) return std::unexpected(written.error());
      result.created.push_back(*written);
    }
  }
  // With nothing written, the first oversized sheet explains the failure better than calling the
  // workbooks empty, so it is checked first.
  if (result.created.empty() && !too_large.empty()) return std::unexpected(too_large.front());
  if (result.created.empty()) return std::unexpected(std::string("Those spreadsheets are empty."));
  result.message = fmt::format("Made {} CSV file{}.", result.created.size(), plural_s(result.created.size()));
  if (!unreadable.empty()) {
    std::string names;
    for (const auto& n : unreadable) names += (names.empty() ? "" : ", ") + n;
    result.message += fmt::format(" Couldn't read {}.", names);
  }
  for (const auto& sentence : too_large) result.message += " " + sentence;
  return result;
}

}  // namespace ostl::docs
