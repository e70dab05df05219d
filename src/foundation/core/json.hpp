#pragma once
// Strict JSON shared by stores and command arguments.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostl::core {

using Json = nlohmann::ordered_json;

// Arrays and objects nest at most this deep; deeper text is refused before it is built, since
// copying or freeing such a value recurses once per level.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses one JSON value. Refuses a byte-order mark, trailing text (whitespace apart), duplicate
// keys in any object, nesting past kMaxJsonDepth, and invalid UTF-8. The error is a short
// sentence for logs that names a place in the text, never the text itself.
std::expected<Json, std::string> parse_strict(std::string_view text);

// Integer readers that tell the kinds apart: a fraction (1.5) or exponent form is never an
// integer; a negative number is never unsigned; 3.0 written as a float is refused.
std::expected<std::uint64_t, std::string> as_unsigned(const Json& v);
std::expected<std::int64_t, std::string> as_signed(const Json& v);
// Any JSON number (integer or float) as a double.
std::expected<double, std::string> as_number(const Json& v);

// Writers. Invalid UTF-8 in strings is replaced, never thrown.
std::string dump_compact(const Json& v);
// A value whose compact JSON text is already written (a long list serialised straight from its
// records): dump_compact gives `text` back as it is. It is held as a binary value, which no JSON
// text parses to.
Json prewritten_json(std::string_view text);
Json prewritten_json(std::vector<std::uint8_t>&& text);  // taken over, not copied
std::string dump_pretty(const Json& v);  // two-space indent, no trailing newline

// A double as the shortest text that reads back as the same value ("1.5", "3", "1e+16" is
// written "10000000000000000"); never locale-dependent.
std::string number_text(double v);

// A finite double as the fewest significant digits that read back: v = ±0.d1d2d3... × 10^(exp+1),
// i.e. digits "15" with exp 0 is 1.5.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exp = 0;
};
ShortestDigits shortest_digits(double v);
// Those digits laid out without an exponent ("0.00015", "120000", "-1.5").
std::string plain_decimal(double v);

}  // namespace ostl::core
