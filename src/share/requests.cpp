/*
 * Turns raw request text into usable parts and builds replies. split_target cuts the target at its
 * separators and passes each key and value through percent_decode; the reply helpers fill a
 * Response and leave the fields they don't set at their defaults.
 */
#include "share/requests.hpp"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace ostl::share {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Decodes in one pass: %41 gives 4 * 16 + 1 = 65, an A, while %2541 gives %41 and stops there. A
// cut or non-hex escape such as %4 stays as text.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Repaired only at the end, since one character can span several escapes, as in %C3%A9.
  return core::text::repair_utf8(bytes);
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up don't give negative table indexes.
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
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
    // Decoded only after the cuts, so an encoded separator stays in its value: a=1%262 gives 1&2.
    // An empty key is dropped.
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
    // dump throws on a string that isn't valid UTF-8; the reply then has an empty body.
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

Response plain_text(int status, std::string sentence) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=UTF-8";
  r.body = std::move(sentence);
  return r;
}

bool same_secret(std::string_view a, std::string_view b) {
  // The lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both; its time
  // doesn't depend on where they differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ostl::share
