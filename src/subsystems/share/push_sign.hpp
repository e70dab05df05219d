#pragma once
// ES256 as VAPID uses it: ECDSA on P-256 with SHA-256 and the deterministic nonce of RFC 6979,
// built on OpenSSL's big numbers (OpenSSL 3.0 draws its nonces at random).
#include <optional>
#include <string>
#include <string_view>

namespace ostl::share {

// Whether 32 big-endian bytes are a P-256 private key: not zero and below the group's order.
bool p256_valid_private(std::string_view key);
// The public point of a valid private key, uncompressed (0x04, X, Y: 65 bytes).
std::optional<std::string> p256_public_point(std::string_view key);
// The RFC 6979 nonce for a valid private key and a SHA-256 digest (32 bytes each way).
std::optional<std::string> p256_nonce(std::string_view key, std::string_view digest);
// The signature of `message`: r and s, 32 big-endian bytes each.
std::optional<std::string> es256_sign(std::string_view key, std::string_view message);

}  // namespace ostl::share
