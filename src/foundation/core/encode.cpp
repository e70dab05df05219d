/*
 * Turns byte strings into Z85, base64, hex and percent-encoded text, and reads the last-named and
 * both base64 forms back. The two base64 alphabets share one encoder and one decoder, with the
 * public functions choosing the alphabet or its reverse table and whether to pad. Base64 decoding
 * is strict and returns an error sentence for malformed text, while percent decoding never fails
 * and copies through what it can't read. Nothing is kept between calls: the tables are
 * compile-time constants.
 */
#include "core/encode.hpp"

#include <array>
#include <cstdint>


namespace ostl::core::encode {

namespace {

constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kHex[] = "0123456789abcdef";

// Reverse table: value of each character, or -1.
template <std::size_t N>
constexpr std::array<int, 256> reverse_of(const char (&alphabet)[N]) {
  // Bytes outside the alphabet must read as -1 because 0 is the value of a real digit. The bound
  // `i + 1 < N` leaves out the literal's closing NUL, which would otherwise make byte 0 decode as
  // 64.
  std::array<int, 256> r{};
  for (auto& x : r) x = -1;
  for (std::size_t i = 0; i + 1 < N; ++i) r[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return r;
}

constexpr auto kB64Rev = reverse_of(kB64);
constexpr auto kB64UrlRev = reverse_of(kB64Url);

std::string b64_encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended, which
  // would set the higher bits that the neighbouring bytes are OR-ed into.
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One byte fills two digits, its last four bits being zero: "f" is 0x66, so n is 0x660000 and
  // the digits are 25 and 32, "Zg". Two bytes fill three digits with two zero bits left over.
  if (rest == 1) {
    std::uint32_t n = byte(i) << 16;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

std::expected<std::string, std::string> b64_decode(std::string_view text, const std::array<int, 256>& rev) {
  if (text.size() % 4 == 0 && !text.empty()) {
    // Strip at most two padding characters; padding is only allowed at the end.
    std::size_t n = text.size();
    // The second "=" goes only if the first did, so "Z===" keeps one and fails below as an invalid
    // character.
    if (text[n - 1] == '=') --n;
    if (text[n - 1] == '=' && n == text.size() - 1) --n;
    text = text.substr(0, n);
  }
  // Whole bytes leave 0, 2 or 3 digits in the last group; a single one carries just 6 bits.
  if (text.size() % 4 == 1) return std::unexpected(std::string("invalid base64 length"));
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = rev[static_cast<unsigned char>(c)];
    if (v < 0) return std::unexpected(std::string("invalid base64 character"));
    // Bits already written out are shifted off the top of `acc` harmlessly, since at most 12
    // unread bits are pending here and `bits` counts them.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Leftover bits must be zero, so each text decodes from exactly one byte string.
  if ((acc & ((1u << bits) - 1)) != 0) return std::unexpected(std::string("invalid base64 padding bits"));
  return out;
}

}  // namespace

std::expected<std::string, std::string> z85_encode(std::string_view bytes) {
  if (bytes.size() % 4 != 0) return std::unexpected(std::string("Z85 input length is not a multiple of 4"));
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes[i + k]);
    char chunk[5];
    // Digits come out lowest first, so the chunk is filled from its end. Five are enough for any
    // 32-bit value because 85^5 is above 2^32.
    for (int k = 4; k >= 0; --k) {
      chunk[k] = kZ85[value % 85];
      value /= 85;
    }
    out.append(chunk, 5);
  }
  return out;
}

std::string base64(std::string_view bytes) { return b64_encode(bytes, kB64, true); }
std::string base64url(std::string_view bytes) { return b64_encode(bytes, kB64Url, false); }
std::expected<std::string, std::string> base64_decode(std::string_view text) { return b64_decode(text, kB64Rev); }
std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  return b64_decode(text, kB64UrlRev);
}

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    // The ranges are spelled out so the result doesn't depend on the locale. Other bytes are
    // escaped singly, so a UTF-8 "é" becomes "%C3%A9".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex_value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes the whole sequence, so decoded output is not read
        // again: "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace ostl::core::encode
