#pragma once
// The CSV dialect of the document tools (a lenient reader; a fixed writer: comma, CR LF, UTF-8
// with a byte-order mark, quoting only where needed) and the CSV <-> JSON conversions.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runner/runner.hpp"

namespace ostl::docs {

using CsvRows = std::vector<std::vector<std::string>>;

// A CSV file's text (line ends made LF) and whether it was saved as UTF-16. UTF-8 with or without
// a byte-order mark; UTF-16 with one, or little-endian without one; otherwise bytes that aren't
// UTF-8 are read as Windows-1252. "Couldn't open {}: {}" when it can't be read or isn't text.
struct CsvText {
  std::string text;
  bool utf16 = false;
};
std::expected<CsvText, std::string> read_csv_file(const std::filesystem::path& path);

// Rows of fields; the delimiter is ';' when the first line holds more ';' than ',', and a tab in
// a UTF-16 text whose first line holds one. Never fails.
CsvRows parse_csv_text(std::string_view text, bool utf16 = false);

// The field as written: quoted (inner quotes doubled) when it holds ',', '"' or a line feed.
std::string quote_csv_field(std::string_view text);
// The file: byte-order mark, lines joined by CR LF, CR LF after the last.
std::string csv_file_text(std::span<const std::string> lines);
// One JSON value (or none) as a quoted field.
std::string json_value_to_csv_cell(const nlohmann::ordered_json* value);

// The JSON number form: integers plain; doubles in the fewest digits that read back, plain with
// at least one decimal for 0 and 1e-5 <= |x| < 1e16, else exponent form ("1e16", "1.5e-7").
std::string json_double_text(double v);
// Compact JSON with numbers in that form.
std::string json_compact_text(const nlohmann::ordered_json& v);

// A decimal number in the accepted form (sign; digits with an optional point; optional
// exponent; or inf / infinity / nan); the nearest double. Nothing else reads as a number.
std::optional<double> read_decimal(std::string_view t);

runner::Outcome csv_to_json(std::span<const std::filesystem::path> paths);
runner::Outcome json_to_csv(std::span<const std::filesystem::path> paths);

}  // namespace ostl::docs
