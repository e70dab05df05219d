#pragma once
// Authenticated encryption of small secrets with AES-256-GCM.
#include <expected>
#include <string>
#include <string_view>

namespace ostl::core::seal {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// nonce (random, 12 bytes) || ciphertext || tag (16 bytes). `key` must be 32 bytes.
std::expected<std::string, std::string> seal(std::string_view key, std::string_view plain);
// The plain bytes, or an error when the key is wrong or the bytes were changed.
std::expected<std::string, std::string> open(std::string_view key, std::string_view sealed);

}  // namespace ostl::core::seal
