/*
 * Reads strict JSON, tells integers from other numbers, and writes JSON values and doubles as
 * text. parse_strict leaves the grammar to the library and adds its own refusals through a
 * callback that throws private marker types, which become short error strings before it returns.
 * Text that is already serialised travels inside a Json as a binary value, which dump_compact
 * recognises and writes out unchanged. number_text mostly goes through plain_decimal, which lays
 * out the digits and exponent that shortest_digits takes from to_chars.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace ostl::core {

namespace {

// Thrown from the parser callback to stop at the first repeated key.
struct DuplicateKey {};
// Thrown from the parser callback at the first array or object past kMaxJsonDepth.
struct TooDeep {};

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(std::string("JSON text starts with a byte-order mark"));
  }
  // One set of seen keys per open object; arrays push nothing because keys only occur in objects.
  std::vector<std::set<std::string>> seen;
  auto callback = [&seen](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        // The outermost container reports depth 0, so 256 nested levels have depths 0 to 255 and
        // the 257th is refused at depth 256.
        if (depth >= static_cast<int>(kMaxJsonDepth)) throw TooDeep{};
        seen.emplace_back();
        break;
      case Json::parse_event_t::array_start:
        if (depth >= static_cast<int>(kMaxJsonDepth)) throw TooDeep{};
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        // Only the innermost open object's set is asked, so {"k":{"k":1}} passes while
        // {"k":1,"k":2} throws on the second insert.
        if (!seen.empty() && !seen.back().insert(std::move(key)).second) throw DuplicateKey{};
        break;
      }
      default:
        break;
    }
    // Returning false would make the library drop the value from the result.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const DuplicateKey&) {
    return std::unexpected(std::string("JSON object has a key twice"));
  } catch (const TooDeep&) {
    return std::unexpected(fmt::format("JSON nests deeper than {} levels", kMaxJsonDepth));
  } catch (const Json::parse_error& e) {
    // The library's message quotes the text it read; only the place is kept.
    return std::unexpected(fmt::format("Invalid JSON at byte {}", e.byte));
  } catch (const std::exception&) {
    return std::unexpected(std::string("Invalid JSON"));
  }
}

std::expected<std::uint64_t, std::string> as_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    // Parsed text gets here only with negative numbers, but a Json built in code from a signed 7
    // is stored as signed too and must still be accepted.
    auto i = v.get<std::int64_t>();
    if (i < 0) return std::unexpected(std::string("expected a non-negative integer"));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(std::string("expected a non-negative integer"));
}

std::expected<std::int64_t, std::string> as_signed(const Json& v) {
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // reading 9223372036854775808 directly as int64 would not keep its value.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(std::string("integer out of range"));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(std::string("expected an integer"));
}

std::expected<double, std::string> as_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::unexpected(std::string("expected a number"));
}

std::string dump_compact(const Json& v) {
  // A binary value is the carrier made by prewritten_json, so its bytes are already the finished
  // text.
  if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json prewritten_json(std::string_view text) {
  Json::binary_t::container_type bytes(text.size());
  // An empty vector or view may have a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return Json::binary(std::move(bytes));
}

Json prewritten_json(std::vector<std::uint8_t>&& text) { return Json::binary(std::move(text)); }

std::string dump_pretty(const Json& v) {
  return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

ShortestDigits shortest_digits(double v) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back: 120000 becomes
  // "1.2e+05", which ends up as digits "12" and exp 5.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  ShortestDigits out;
  if (sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') out.digits += c;
  // from_chars accepts a minus sign but not a plus, so a '+' after the 'e' is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), out.exp);
  return out;
}

std::string plain_decimal(double v) {
  const ShortestDigits d = shortest_digits(v);
  std::string out = d.negative ? "-" : "";
  // The sign is already in out, so negative zero gives "-0".
  if (d.digits == "0") return out + "0";
  if (d.exp >= 0) {
    // Digits before the point: "12" with exp 5 has int_len 6 and gets four zeros, giving 120000;
    // "225" with exp 0 has int_len 1 and splits into 2.25.
    auto int_len = static_cast<std::size_t>(d.exp) + 1;
    if (d.digits.size() <= int_len) {
      out += d.digits;
      out.append(int_len - d.digits.size(), '0');
    } else {
      out += d.digits.substr(0, int_len);
      out += '.';
      out += d.digits.substr(int_len);
    }
  } else {
    out += "0.";
    // The first significant digit stands at place -exp after the point: "15" with exp -4 needs
    // three zeros, giving 0.00015.
    out.append(static_cast<std::size_t>(-d.exp - 1), '0');
    out += d.digits;
  }
  return out;
}

std::string number_text(double v) {
  // NaN and the infinities are answered first because their to_chars text has no exponent part for
  // shortest_digits to split at.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  // From 1e21 up, plain to_chars chooses the shorter of fixed and exponent form, so 1e21 is
  // written "1e+21" instead of a long run of zeros.
  if (std::fabs(v) >= 1e21) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
  // From the shortest digits: fixed-format to_chars would print every digit of the binary value.
  return plain_decimal(v);
}

}  // namespace ostl::core
