#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostl::core::hash {

struct Hash128 {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
};
// SipHash-1-3 with the key words k0, k1: the 64-bit and the 128-bit form.
std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::string_view data);
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

std::array<unsigned char, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

// Whether two secrets (keys, tokens, codes) are equal, in a time that does not depend on where
// they differ; texts of different lengths differ at once.
bool same_secret(std::string_view a, std::string_view b);

// Random bytes from the system's source (OpenSSL's RAND_bytes; throws only if it is broken).
std::string random_bytes(std::size_t n);
std::uint64_t random_u64();
// Random bytes written as lower-case hex (ids and tokens).
std::string random_hex(std::size_t bytes);

}  // namespace ostl::core::hash
