/*
 * Parses JSON strictly, converts its numbers with range checks and writes JSON and numbers as
 * text. Parsing and the conversions return an error message instead of throwing. The dump
 * functions replace invalid UTF-8 rather than fail, so a bad string can't stop a store from being
 * written.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostl::core {

namespace {

// Thrown from the parser callback to stop at the first repeated key.
struct DuplicateKey {
  std::string key;
};

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  // The library would skip a byte-order mark silently, so it has to be refused before parsing.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(std::string("JSON text starts with a byte-order mark"));
  }
  // One set of seen keys per open object; arrays push nothing because keys only occur in objects.
  std::vector<std::set<std::string>> seen;
  auto callback = [&seen](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        // Only keys of the same object are compared: {"a":{"a":1}} passes and {"a":1,"a":2}
        // throws. insert copies the key, so it can still be moved into the exception.
        if (!seen.empty() && !seen.back().insert(key).second) throw DuplicateKey{std::move(key)};
        break;
      }
      default:
        break;
    }
    // Returning false would make the parser drop the value.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const DuplicateKey& d) {
    return std::unexpected("JSON object has the key \"" + d.key + "\" twice");
  } catch (const Json::parse_error& e) {
    return std::unexpected(std::string("Invalid JSON: ") + e.what());
  } catch (const std::exception& e) {
    // Covers library errors other than syntax, such as a number too large for a double.
    return std::unexpected(std::string("Invalid JSON: ") + e.what());
  }
}

std::expected<std::uint64_t, std::string> as_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Reached by signed values, for example one built in code from an int. A float is refused even
  // when it is whole, like 5.0.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return std::unexpected(std::string("expected a non-negative integer"));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(std::string("expected a non-negative integer"));
}

std::expected<std::int64_t, std::string> as_signed(const Json& v) {
  // Must come first, because is_number_integer is also true for unsigned values and 2^63 or more
  // would wrap to a negative number.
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
  // Integers are accepted too; beyond 2^53 they may be rounded.
  if (v.is_number()) return v.get<double>();
  return std::unexpected(std::string("expected a number"));
}

std::string dump_compact(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& v) {
  return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  // From here on the exponent may stay: 1e21 gives "1e+21".
  if (std::fabs(v) >= 1e21) {
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
  // The shortest digits that read back, from the scientific form, laid out without an exponent
  // (fixed-format to_chars would print every digit of the binary value instead).
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars accepts a minus sign but not a plus sign, so the plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (digits == "0") return out + "0";
  if (exp >= 0) {
    // The number of digits before the point. 1234.5 has digits "12345" and exp 3, so 4 digits
    // precede the point; 1500 has "15" and exp 3, so two zeros are added.
    auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    // 0.00025 has digits "25" and exp -4, so three zeros follow the point.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace ostl::core
