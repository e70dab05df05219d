/*
 * Queries are cut into pieces while still encoded and decoded only afterwards, and answers are
 * packed into a Response. split_target passes each kept key and value through percent_decode; the
 * two reply functions set just type and body.
 */
#include "share/requests.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/encode.hpp"
#include "core/text.hpp"

namespace ostl::share {

std::string percent_decode(std::string_view text) {
  // A '+' is a space in a query; "%2B" still decodes to '+'.
  std::string spaced(text);
  std::ranges::replace(spaced, '+', ' ');
  // Repair comes last because a character may span escapes: "%C3%A9" is valid only once both bytes
  // are decoded.
  return core::text::repair_utf8(core::encode::percent_decode(spaced));
}

Target split_target(std::string_view target) {
  Target t;
  const auto q = target.find('?');
  t.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  while (true) {
    const auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding after the cuts keeps an escaped separator as data: "a=1%262" gives a the value
    // "1&2".
    if (!key.empty()) t.query[percent_decode(key)] = percent_decode(value);
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return t;
}

Response reply_json(const nlohmann::ordered_json& value) {
  Response r;
  r.content_type = "application/json";
  try {
    r.body = value.dump();
  } catch (const nlohmann::json::exception&) {
    // dump throws on a string that isn't valid UTF-8; the body then stays empty.
    r.body.clear();
  }
  return r;
}

Response respond_with_type(std::string bytes, std::string content_type) {
  Response r;
  r.content_type = std::move(content_type);
  r.body = std::move(bytes);
  return r;
}

}  // namespace ostl::share
