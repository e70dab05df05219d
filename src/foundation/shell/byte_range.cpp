/*
 * Reads a Range header by hand into inclusive offsets, with parse_u64 supplying the numbers and
 * parse_range choosing among whole, partial and unsatisfiable. The output range is written only
 * for Partial, so callers must check the result first.
 */
#include "shell/byte_range.hpp"

#include <algorithm>
#include <limits>

namespace ostl::shell {

bool parse_u64(std::string_view s, std::uint64_t& out) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Testing before multiplying avoids wrap-around. With 1844674407370955161 so far, a digit 5
    // gives exactly the maximum, while a 6 would pass it and is clamped; further digits keep it
    // clamped.
    v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
  }
  out = v;
  return true;
}

RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& r) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.empty() || header.substr(0, kUnit.size()) != kUnit) return RangeResult::Whole;
  auto spec = header.substr(kUnit.size());
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  if (spec.find(',') != std::string_view::npos) return RangeResult::Whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeResult::Whole;
  auto a = spec.substr(0, dash);
  auto b = spec.substr(dash + 1);
  std::uint64_t x = 0, y = 0;
  if (a.empty()) {
    if (!parse_u64(b, y)) return RangeResult::Whole;
    if (y == 0 || size == 0) return RangeResult::Unsatisfiable;
    // A suffix counts from the end: "-200" of 1000 bytes gives 800 to 999, and "-5000" gives 0 to
    // 999.
    r.first = y >= size ? 0 : size - y;
    r.last = size - 1;
    return RangeResult::Partial;
  }
  if (!parse_u64(a, x)) return RangeResult::Whole;
  if (b.empty()) {
    y = size == 0 ? 0 : size - 1;
  } else if (!parse_u64(b, y)) {
    return RangeResult::Whole;
  }
  if (b.size() && y < x) return RangeResult::Whole;  // a syntactically invalid range is ignored
  // An empty file always ends here, which keeps size - 1 below from wrapping.
  if (x >= size) return RangeResult::Unsatisfiable;
  r.first = x;
  r.last = std::min(y, size - 1);
  return RangeResult::Partial;
}

}  // namespace ostl::shell
