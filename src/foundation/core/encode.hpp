#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace ostl::core::encode {

// Z85 (ZeroMQ RFC 32): input length a multiple of 4, 4 bytes big-endian to 5 characters.
std::expected<std::string, std::string> z85_encode(std::string_view bytes);

std::string base64(std::string_view bytes);                   // with padding
std::string base64url(std::string_view bytes);                // no padding
std::expected<std::string, std::string> base64_decode(std::string_view text);     // standard, padding optional
std::expected<std::string, std::string> base64url_decode(std::string_view text);  // url alphabet, padding optional

std::string hex(std::string_view bytes);  // lower case

// Percent-encoding: every byte but ASCII letters, digits and "-._~" becomes %XX.
std::string percent_encode(std::string_view bytes);
// Decodes %XX sequences; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace ostl::core::encode
