/*
 * Computes keyed SipHash-1-3 values and SHA-256 digests, draws random bytes and compares secrets.
 * Both SipHash forms absorb the message in the same way but mix in different constants; the 64-bit
 * form then folds the state once and the 128-bit form twice. The other functions rest on OpenSSL,
 * and a failed digest or random call becomes a std::runtime_error. Nothing is kept between calls.
 */
#include "core/hash.hpp"

#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/encode.hpp"

namespace ostl::core::hash {

namespace {

// b must lie in 1..63: at 0 the right shift would be by 64, which is undefined for a 64-bit value.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return x << b | x >> (64 - b); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
  // Three rounds here against one per word in compress: the 3 and the 1 of SipHash-1-3.
  void finalise_rounds() {
    round();
    round();
    round();
  }
};

SipState sip_absorb(std::uint64_t k0, std::uint64_t k1, std::string_view data, bool wide) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  if (wide) s.v1 ^= 0xee;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  // Rounds down to a multiple of 8: for n = 15, full is 8 and seven bytes are left for the last
  // word.
  std::size_t full = n & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    // Builds the word from its highest byte down, so the result is little-endian on every host and
    // p needs no alignment.
    for (int k = 7; k >= 0; --k) m = m << 8 | p[i + static_cast<std::size_t>(k)];
    s.compress(m);
  }
  // The top byte holds the length mod 256 and the leftover bytes fill the lower ones. This word is
  // compressed even with no leftovers: for n = 8 it is just 8 << 56.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; k < (n & 7); ++k) last |= static_cast<std::uint64_t>(p[full + k]) << (8 * k);
  s.compress(last);
  return s;
}

}  // namespace

std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipState s = sip_absorb(k0, k1, data, false);
  s.v2 ^= 0xff;
  s.finalise_rounds();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipState s = sip_absorb(k0, k1, data, true);
  s.v2 ^= 0xee;
  s.finalise_rounds();
  Hash128 h;
  h.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  // h1 must be taken before this point, because the second half comes from changing the same state
  // and running three more rounds.
  s.v1 ^= 0xdd;
  s.finalise_rounds();
  h.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return h;
}

std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size())
    throw std::runtime_error("SHA-256 failed");
  return out;
}

std::string sha256_hex(std::string_view data) {
  auto d = sha256(data);
  return encode::hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("The system's random source failed");
  return out;
}

std::uint64_t random_u64() {
  std::string b = random_bytes(8);
  std::uint64_t v = 0;
  std::memcpy(&v, b.data(), 8);
  return v;
}

std::string random_hex(std::size_t bytes) { return encode::hex(random_bytes(bytes)); }

bool same_secret(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ostl::core::hash
