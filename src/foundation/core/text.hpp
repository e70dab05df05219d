#pragma once
// UTF-8 and Unicode helpers (ICU underneath).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostl::core::text {

bool valid_utf8(std::string_view s);
// Replaces each invalid sequence with U+FFFD.
std::string repair_utf8(std::string_view s);

std::u16string utf8_to_utf16(std::string_view s);  // invalid input is repaired first
std::string utf16_to_utf8(std::u16string_view s);  // lone surrogates become U+FFFD

// Full Unicode case mapping and folding (not locale-specific).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
std::string case_fold(std::string_view s);

// Number of Unicode code points.
std::size_t code_points(std::string_view s);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_utf8(std::string_view s, std::size_t max_bytes);
// Offset of the first character boundary at or after `pos`.
std::size_t next_boundary(std::string_view s, std::size_t pos);

std::string_view trim(std::string_view s);  // ASCII whitespace
// Unicode White_Space.
bool is_white_space(char32_t c);
// The code point at `i`, moving `i` past it; an ill-formed sequence reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i);
// `s` without Unicode white space at either end; an invalid byte counts as a character.
std::string_view trim_white(std::string_view s);
bool all_white(std::string_view s);
// Every CR LF pair becomes LF; a lone CR stays.
std::string crlf_to_lf(std::string_view s);
bool starts_with_ci(std::string_view s, std::string_view prefix);  // ASCII case-insensitive
// A-Z to a-z; every other byte as it is.
std::string ascii_lower(std::string_view s);
// An unsigned decimal within 64 bits: digits with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);

}  // namespace ostl::core::text
