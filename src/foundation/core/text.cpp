/*
 * Checks, repairs, converts, cuts and compares UTF-8 text. sequence_length is the base:
 * validation, repair, counting and the white-space trimming walk the text with it, so they agree
 * on what a valid character is. Case mapping and the conversion to UTF-16 first repair invalid
 * input and then leave the work to ICU. The functions keep no state, and those that return a
 * string_view point into the caller's bytes, which must outlive the result.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/casemap.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace ostl::core::text {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t rest = s.size() - i;
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return rest >= 2 && (b(i + 1) & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (rest < 3) return 0;
    unsigned char c1 = b(i + 1);
    // The second byte carries the limits: after E0, less than A0 would be overlong, and after ED,
    // more than 9F would be a surrogate. ED A0 80 would be U+D800, so it gives 0.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (rest < 4) return 0;
    unsigned char c1 = b(i + 1);
    // After F0, less than 90 would be overlong; after F4, more than 8F would pass U+10FFFF, which
    // is F4 8F BF BF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

enum class Mapping { lower, upper, fold };

// Maps the whole text at once, as the length can change: upper-casing "ß" gives "SS". If ICU
// fails, the repaired input comes back unmapped.
std::string map_case(std::string_view s, Mapping how) {
  std::string in = valid_utf8(s) ? std::string(s) : repair_utf8(s);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish or Lithuanian special cases.
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return in;
  // A first guess with room for growth. If it is too small, ICU reports the length it needs and
  // the second run uses exactly that.
  std::string out(in.size() * 3 + 16, '\0');
  auto run = [&](char* dest, int32_t cap, UErrorCode* st) -> int32_t {
    switch (how) {
      case Mapping::lower:
        return ucasemap_utf8ToLower(map, dest, cap, in.data(), static_cast<int32_t>(in.size()), st);
      case Mapping::upper:
        return ucasemap_utf8ToUpper(map, dest, cap, in.data(), static_cast<int32_t>(in.size()), st);
      case Mapping::fold:
        return ucasemap_utf8FoldCase(map, dest, cap, in.data(), static_cast<int32_t>(in.size()), st);
    }
    return 0;
  };
  int32_t n = run(out.data(), static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU functions do nothing when handed a failed status, so it must be cleared before the
    // second run.
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n), '\0');
    n = run(out.data(), n, &status);
  }
  // Closed before the status is checked, so that the failure return doesn't leak the map.
  ucasemap_close(map);
  if (U_FAILURE(status)) return in;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Most text is ASCII: eight bytes without a high bit are eight sequences of one.
    if (i + 8 <= s.size()) {
      std::uint64_t word;
      // memcpy allows any alignment, and the mask is the same in every byte, so byte order doesn't
      // matter.
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_length(s, i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    // One U+FFFD per maximal ill-formed prefix, as ICU and the Unicode standard recommend.
    out += "\xEF\xBF\xBD";
    std::size_t j = i + 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The length the lead byte announces, which caps how many bytes one replacement may cover. A
    // byte that can't lead a sequence stands alone.
    std::size_t want = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    // E2 82 41 gives one U+FFFD for E2 82, then "A". ED A0 80 stops at once at A0, and each byte
    // gets its own U+FFFD.
    for (; j < s.size() && j < i + want && is_continuation(s[j]); ++j) {
      // Stop where the prefix can no longer begin a valid sequence (e.g. E0 80, ED A0).
      if (j == i + 1) {
        unsigned char c1 = static_cast<unsigned char>(s[j]);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F))
          break;
      }
    }
    i = j;
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  // Invalid bytes become U+FFFD before the conversion, by the same rule as in repair_utf8.
  std::string in = valid_utf8(s) ? std::string(s) : repair_utf8(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(in.data(), static_cast<int32_t>(in.size())));
  return std::u16string(u.getBuffer(), static_cast<std::size_t>(u.length()));
}

std::string utf16_to_utf8(std::u16string_view s) {
  icu::UnicodeString u(s.data(), static_cast<int32_t>(s.size()));
  std::string out;
  // toUTF8String writes U+FFFD for unpaired surrogates.
  u.toUTF8String(out);
  return out;
}

std::string to_lower(std::string_view s) { return map_case(s, Mapping::lower); }
std::string to_upper(std::string_view s) { return map_case(s, Mapping::upper); }
std::string case_fold(std::string_view s) { return map_case(s, Mapping::fold); }

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = sequence_length(s, i);
    i += len == 0 ? 1 : len;  // each invalid byte counts as one (repaired) character
    ++n;
  }
  return n;
}

std::string_view truncate_utf8(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte dropped; if it continues a character, the cut is inside one and moves
  // back to its lead byte. "aé" is 61 C3 A9: with a limit of 2, end goes from 2 to 1 and "a"
  // remains.
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(s[end])) --end;
  return s.substr(0, end);
}

// A position already on a boundary stays where it is; inside a character it moves forward to the
// next one. In "aé", 1 stays 1 and 2 becomes 3.
std::size_t next_boundary(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  while (pos < s.size() && is_continuation(s[pos])) ++pos;
  return pos;
}

std::string_view trim(std::string_view s) {
  // ASCII white space only; trim_white also takes the Unicode kinds, such as U+00A0.
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Moves `i` past the character it returns, so `i` must be below s.size() on entry. U8_NEXT gives a
// negative value for an ill-formed sequence, which becomes U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

namespace {

// The code point at s[i] and its length; an invalid byte is U+FFFD of length 1.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  len = sequence_length(s, i);
  if (len == 0) {
    len = 1;
    return 0xFFFD;
  }
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) return b0;
  // The mask strips the length bits from the lead byte, and each further byte adds six bits. E2 82
  // AC: 2, then 0x82, then 0x20AC, the euro sign.
  char32_t c = b0 & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  std::size_t len = 0, start = 0;
  while (start < s.size() && is_white_space(code_point_at(s, start, len))) start += len;
  // The end is found by walking forward, noting where the last non-white character stopped. For "
  // a b ", start is 1 and end goes to 2, then 4, which leaves "a b". Invalid bytes read as U+FFFD,
  // so they are kept.
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    const bool white = is_white_space(code_point_at(s, i, len));
    i += len;
    if (!white) end = i;
  }
  return s.substr(start, end - start);
}

// Empty text counts as all white.
bool all_white(std::string_view s) { return trim_white(s).empty(); }

namespace {
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Only A to Z are folded; other bytes must match exactly, so "É" and "é" differ here.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (prefix.size() > s.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower_ascii(s[i]) != lower_ascii(prefix[i])) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// One leading plus is accepted, but a lone "+", a minus sign or a space gives nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161, a digit of 5 reaches exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string crlf_to_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Drops a CR only right before an LF; a lone CR stays, so "\r\r\n" becomes "\r\n".
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

}  // namespace ostl::core::text
