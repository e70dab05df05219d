/*
 * Converts between CSV and JSON files and supplies the CSV and number helpers this needs. On the
 * way to JSON, a file's bytes are decoded to UTF-8 with plain line feeds, split into rows, and
 * turned into one object per row under the names in the first row. On the way to CSV, the columns
 * are collected from all objects before a line is written, since later rows may bring new names.
 * Both directions share the compact JSON writer, which also formats the numbers, and both stop at
 * the first file that fails.
 */
#include "docs/csv.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/text_file.hpp"
#include "docs/io.hpp"
#include "docs/textpdf.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

using Json = nlohmann::ordered_json;

namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252; the five it leaves unassigned stand for
// themselves (as the WHATWG encoding standard reads them).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each byte becomes one UTF-16 unit. Only 0x80 to 0x9F need the table, so 0x80 turns into the euro
// sign at 0x20AC while 0xE9 stays 0x00E9.
std::string from_cp1252(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  for (char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    units.push_back(u >= 0x80 && u < 0xA0 ? kCp1252High[u - 0x80] : static_cast<char16_t>(u));
  }
  return core::text::utf16_to_utf8(units);
}

// UTF-16 little-endian without a byte-order mark, as some programs save "Unicode text": in the
// first kilobyte most odd bytes are zero (the high halves of Latin characters) and no even one is.
bool looks_utf16le(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  const std::size_t pairs = std::min<std::size_t>(bytes.size(), 1024) / 2;
  std::size_t odd_zero = 0, even_zero = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    even_zero += bytes[2 * i] == '\0';
    odd_zero += bytes[2 * i + 1] == '\0';
  }
  // A single zero in an even place rules the encoding out. Otherwise three quarters of the high
  // bytes must be zero: of 100 pairs, 75 are enough and 74 aren't.
  return even_zero == 0 && odd_zero * 4 >= pairs * 3;
}

}  // namespace

// The order of the tests decides the encoding. Unmarked UTF-16 has to be tried before the
// Windows-1252 and UTF-8 paths, because Latin text in it is also valid UTF-8 full of zero bytes.
// The flag in the result tells parse_csv_text that the text came from UTF-16.
std::expected<CsvText, std::string> read_csv_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path), bytes.error()));
  std::string_view b = *bytes;
  const bool bom16 = b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF");
  if (!bom16 && looks_utf16le(b)) {
    // The low byte comes first in each pair, so 41 00 gives 0x0041. The length is known to be even
    // from looks_utf16le.
    std::u16string units(b.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) | static_cast<unsigned char>(b[2 * i + 1]) << 8);
    return CsvText{core::text::crlf_to_lf(core::text::utf16_to_utf8(units)), true};
  }
  // Excel's "CSV" is saved in the system's ANSI code page: bytes that aren't UTF-8 (and carry no
  // mark saying otherwise) are Windows-1252 rather than damaged UTF-8.
  if (!bom16 && !b.starts_with("\xEF\xBB\xBF") && b.find('\0') == std::string_view::npos && !core::text::valid_utf8(b))
    return CsvText{core::text::crlf_to_lf(from_cp1252(b)), false};
  // What arrives here has a byte-order mark, contains a zero byte or is valid UTF-8; the decoder
  // settles which of them can be read.
  const core::text::DecodedText decoded = core::text::decode_text_file(b);
  if (!decoded.text)
    return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path), core::text::text_file_problem(decoded.problem)));
  return CsvText{core::text::crlf_to_lf(*decoded.text), bom16};
}

// Picks the delimiter from the first line, then walks the text once with a single state, inside or
// outside quotes. It doesn't fail: a quote left open simply runs to the end of the text. Rows may
// differ in length, so callers must check before indexing a cell.
CsvRows parse_csv_text(std::string_view text, bool utf16) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r' && first.size() < text.size()) first.remove_suffix(1);
  // Semicolons win only when they outnumber the commas, so a tie, or a line with neither, falls
  // back to the comma. Tabs count only for text that came from UTF-16.
  std::size_t semis = 0, commas = 0, tabs = 0;
  for (char c : first) {
    semis += c == ';';
    commas += c == ',';
    tabs += c == '\t';
  }
  // Text saved as UTF-16 ("Unicode text") separates its fields by tabs.
  const char delim = utf16 && tabs > 0 ? '\t' : semis > commas ? ';' : ',';
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  CsvRows rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  // Delimiters, quotes and line feeds are ASCII, so a byte walk never splits a character.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // Two quotes inside a quoted field stand for one, and the second is skipped so that it
        // doesn't close the field: "a""b" reads as a"b.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"') {
      // A quote opens a quoted stretch anywhere in a field, not just at its start, so ab"c,d" is
      // the one field abc,d.
      quoted = true;
    } else if (c == delim) {
      row.push_back(std::move(field));
      // A moved-from string has no guaranteed content, so it is cleared before it is filled again;
      // the row below is treated likewise.
      field.clear();
    } else if (c == '\n') {
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      field += c;
    }
  }
  // Saves the last row when the text doesn't end in a line feed. When it does, both are empty and
  // no extra row appears.
  if (!field.empty() || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  // Drops rows whose fields are all blank, including lines of nothing but delimiters. The first
  // row a caller sees is thus the first one with content.
  std::erase_if(rows, [](const std::vector<std::string>& r) {
    for (const auto& f : r)
      if (!all_white(f)) return false;
    return true;
  });
  return rows;
}

// Text without a comma, quote or line feed is returned as it is. Otherwise it is wrapped and its
// quotes are doubled, so a"b becomes "a""b".
std::string quote_csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Starts with the UTF-8 byte-order mark, by which Excel recognises the encoding, and ends each
// line, the last included, with CR LF. The lines must already be quoted and joined.
std::string csv_file_text(std::span<const std::string> lines) {
  std::string out = "\xEF\xBB\xBF";
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

// Writes the shortest digits that stand for the value, in plain form from 1e-5 up to but not
// including 1e16 and with an exponent outside that range. So 3 gives 3.0 and 1e16 gives 1e16. The
// value must be finite.
std::string json_double_text(double v) {
  // Negative zero compares equal to zero, so only its sign bit tells the two apart.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  const core::ShortestDigits d = core::shortest_digits(v);
  const std::string sign = d.negative ? "-" : "";
  const double mag = std::fabs(v);
  if (mag >= 1e-5 && mag < 1e16) {
    std::string out = core::plain_decimal(mag);
    // Whole numbers keep a fraction so that they read back as floats.
    if (out.find('.') == std::string::npos) out += ".0";
    return sign + out;
  }
  // One digit goes before the point, and a single digit gets no point: the digits 15 become 1.5.
  std::string mant = d.digits.size() == 1 ? d.digits : d.digits.substr(0, 1) + "." + d.digits.substr(1);
  return fmt::format("{}{}e{}", sign, mant, d.exp);
}

namespace {

// The replace handler puts a substitute character where the text isn't valid UTF-8; with the
// default handler, dump would throw. Other non-ASCII characters are written as they are, not as
// escapes.
std::string json_string_text(const std::string& s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Walks the value itself instead of calling dump on the whole, so that floats at any depth go
// through json_double_text. Members come out in the order they were inserted, because Json is the
// ordered kind.
void compact_into(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += json_double_text(v.get<double>()); break;
    case Json::value_t::string: out += json_string_text(v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        compact_into(e, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        out += json_string_text(k);
        out += ':';
        compact_into(e, out);
      }
      out += '}';
      break;
    }
    default: out += "null"; break;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string json_compact_text(const Json& v) {
  std::string out;
  compact_into(v, out);
  return out;
}

// A null pointer means the row lacks the column and gives an empty cell, the same as a JSON null.
// Strings go in without JSON quotes, while lists and objects become compact JSON: [1,2] contains a
// comma and is written as "[1,2]" in quotes.
std::string json_value_to_csv_cell(const Json* value) {
  if (!value || value->is_null()) return "";
  if (value->is_string()) return quote_csv_field(value->get_ref<const std::string&>());
  return quote_csv_field(json_compact_text(*value));
}

// Accepts a sign, digits with an optional point and an optional exponent, or inf, infinity and nan
// in any letter case. The whole text must match: trailing characters or surrounding blanks give
// nullopt. The sign is taken off first and put back at the end, since from_chars doesn't accept a
// plus.
std::optional<double> read_decimal(std::string_view t) {
  std::string_view s = t;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::string lower = [&] {
    std::string l(s);
    for (char& c : l) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return l;
  }();
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return negative ? -std::nan("") : std::nan("");
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  const std::size_t int_end = i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // One side of the point may be empty, as in "5." or ".5", but a lone point isn't a number.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mant_end = i;
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    std::size_t ed = 0;
    while (i < s.size() && is_digit(s[i])) {
      // Stops growing the exponent at nine digits so that it can't overflow, while the remaining
      // digits are still consumed. Such exponents are far outside the range of a double anyway.
      if (exp < 100000000) exp = exp * 10 + (s[i] - '0');
      ++i, ++ed;
    }
    if (ed == 0) return std::nullopt;
    if (eneg) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars wants digits on both sides of the point.
  std::string norm;
  norm += s.substr(0, int_end);
  if (int_digits == 0) norm += '0';
  norm += '.';
  // Skips the point when there is one: "12.5" takes one digit from position 3. With the zeros
  // added around it, ".5e3" is rebuilt as "0.5e3" and "5." as "5.0e0".
  norm += s.substr(int_end + (frac_digits || mant_end > int_end ? 1 : 0), frac_digits);
  if (frac_digits == 0) norm += '0';
  norm += fmt::format("e{}", exp);
  double v = 0;
  auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the position of the first significant digit.
    long long mag = exp;
    std::size_t k = 0;
    while (k < int_end && s[k] == '0') ++k;
    if (k < int_end) {
      // The power of ten of the leading digit: "123e400" gives 400 + 3 - 1 = 402, which is
      // positive and so means infinity.
      mag += static_cast<long long>(int_end - k) - 1;
    } else {
      std::size_t f = int_end + 1, p = 1;
      while (f < mant_end && s[f] == '0') ++f, ++p;
      if (f >= mant_end) return negative ? -0.0 : 0.0;
      // For a value below one, p is the place of its first non-zero decimal: "0.001e-400" gives
      // -400 - 3 = -403, so the result is zero.
      mag -= static_cast<long long>(p);
    }
    v = mag > 0 ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

namespace {

// Gives a number only where the cell reads as one, and otherwise the field untouched, with its
// blanks. Numbers are stored as doubles, so 42 is written as 42.0.
Json csv_cell_value(const std::string& field) {
  const std::string_view t = trim_white(field);
  if (t.empty()) return field;
  auto v = read_decimal(t);
  if (!v) return field;
  // Text such as 007 is likely a code whose zeros matter, so it stays a string, while 0 and 0.5
  // become numbers.
  if (t.size() > 1 && t[0] == '0' && t[1] != '.') return field;
  // JSON has no way to write infinity or NaN, so cells such as "inf", "nan" or "1e999" stay text.
  if (std::isnan(*v) || std::isinf(*v)) return field;
  return *v;
}

// Only the list and its objects are spread over lines; each value is written compactly, even a
// nested one. Commas depend on the position, so the last member and the last object have none.
std::string pretty_rows(const std::vector<Json>& objects) {
  if (objects.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t o = 0; o < objects.size(); ++o) {
    out += "  {\n";
    std::size_t m = 0;
    for (const auto& [k, v] : objects[o].items()) {
      out += "    ";
      out += json_string_text(k);
      out += ": ";
      out += json_compact_text(v);
      if (++m < objects[o].size()) out += ',';
      out += '\n';
    }
    out += "  }";
    if (o + 1 < objects.size()) out += ',';
    out += '\n';
  }
  out += "]";
  return out;
}

}  // namespace

// The first row left by the parser supplies the keys, so a file with just that row gives an empty
// list. An error return carries only its text, not the files already made in this run.
runner::Outcome csv_to_json(std::span<const std::filesystem::path> paths) {
  runner::RunResult result;
  for (const auto& path : paths) {
    auto text = read_csv_file(path);
    if (!text) return std::unexpected(text.error());
    const CsvRows rows = parse_csv_text(text->text, text->utf16);
    if (rows.empty()) return std::unexpected(fmt::format("{} is empty.", name_text(path)));
    std::vector<std::string> keys;
    for (const auto& f : rows[0]) keys.emplace_back(trim_white(f));
    std::vector<Json> objects;
    objects.reserve(rows.size() - 1);
    for (std::size_t r = 1; r < rows.size(); ++r) {
      Json obj = Json::object();
      for (std::size_t c = 0; c < keys.size(); ++c) {
        static const std::string kEmpty;
        // The header decides the width: a short row is filled with empty strings and cells beyond
        // it are ignored. When two headers are equal after trimming, the later column's value
        // replaces the earlier one.
        obj[keys[c]] = csv_cell_value(c < rows[r].size() ? rows[r][c] : kEmpty);
      }
      objects.push_back(std::move(obj));
    }
    auto written = runner::write_converted(path, "json", std::nullopt, pretty_rows(objects));
    if (!written) return std::unexpected(written.error());
    result.created.push_back(*written);
  }
  result.message = fmt::format("Made {} JSON file{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

// Needs two passes over each document: the first gathers column names in order of first
// appearance, the second writes a line per row with a cell for each column.
runner::Outcome json_to_csv(std::span<const std::filesystem::path> paths) {
  runner::RunResult result;
  for (const auto& path : paths) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(text.error());
    const std::string name = name_text(path);
    // nlohmann skips a byte-order mark by itself; here it makes the text invalid.
    Json doc = text->starts_with("\xEF\xBB\xBF") ? Json(Json::value_t::discarded)
                                                 : Json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(fmt::format("{} isn't valid JSON.", name));
    std::vector<const Json*> rows;
    if (doc.is_array()) {
      // The pointers lead into doc, which must stay unchanged and alive until the lines are built.
      for (const auto& e : doc) rows.push_back(&e);
    } else if (doc.is_object()) {
      // A single object counts as a list of one row.
      rows.push_back(&doc);
    } else {
      return std::unexpected(fmt::format("{} isn't a list of rows.", name));
    }
    std::vector<std::string> columns;
    Json seen = Json::object();
    for (const Json* row : rows) {
      // An element that isn't an object adds no columns but still gets its line below:
      // [{"a":1,"b":2},5] gives the lines a,b and 1,2 and a lone comma.
      if (!row->is_object()) continue;
      for (const auto& [k, v] : row->items()) {
        if (!seen.contains(k)) {
          seen[k] = true;
          columns.push_back(k);
        }
      }
    }
    if (columns.empty()) return std::unexpected(fmt::format("{} has no rows with named columns.", name));
    std::vector<std::string> lines;
    lines.reserve(rows.size() + 1);
    std::string header;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) header += ',';
      // Wrapping the name as a JSON string sends it through the same quoting as the cells, so a
      // name with a comma in it stays one column.
      Json key = columns[c];
      header += json_value_to_csv_cell(&key);
    }
    lines.push_back(std::move(header));
    for (const Json* row : rows) {
      std::string line;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c) line += ',';
        // Stays null when the row has no such member, which json_value_to_csv_cell turns into an
        // empty cell.
        const Json* cell = nullptr;
        if (row->is_object()) {
          auto it = row->find(columns[c]);
          if (it != row->end()) cell = &*it;
        }
        line += json_value_to_csv_cell(cell);
      }
      lines.push_back(std::move(line));
    }
    auto written = runner::write_converted(path, "csv", std::nullopt, csv_file_text(lines));
    if (!written) return std::unexpected(written.error());
    result.created.push_back(*written);
  }
  result.message = fmt::format("Made {} spreadsheet{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::docs
