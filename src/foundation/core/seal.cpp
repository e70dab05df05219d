/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL. seal lays out nonce,
 * ciphertext and tag in one string, and open cuts that string at the same fixed sizes, so the two
 * must change together. Neither keeps state between calls; each makes its own cipher context,
 * freed on every return.
 */
#include "core/seal.hpp"

#include <memory>

#include <openssl/evp.h>

#include "core/hash.hpp"

namespace ostl::core::seal {

namespace {
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
auto u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
auto u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
}  // namespace

std::expected<std::string, std::string> seal(std::string_view key, std::string_view plain) {
  if (key.size() != kKeyBytes) return std::unexpected("The key has the wrong length");
  // The nonce must be new for each call: using one twice with the same key breaks GCM's secrecy
  // and its authentication.
  const std::string nonce = hash::random_bytes(kNonceBytes);
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(nonce);
  // GCM ciphertext is as long as the plain text. Five plain bytes make 33: the nonce at 0, the
  // ciphertext at 12 and the tag at 17.
  out.resize(kNonceBytes + plain.size() + kTagBytes);
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), u8(out) + kNonceBytes, &len, u8(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), u8(out) + kNonceBytes + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, u8(out) + kNonceBytes + plain.size()) != 1)
    return std::unexpected("Encryption failed");
  return out;
}

std::expected<std::string, std::string> open(std::string_view key, std::string_view sealed) {
  if (key.size() != kKeyBytes) return std::unexpected("The key has the wrong length");
  // Exactly 28 bytes is allowed: that is a sealed empty string, with n = 0.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::unexpected("The sealed value is too short");
  const std::size_t n = sealed.size() - kNonceBytes - kTagBytes;
  std::string tag(sealed.substr(kNonceBytes + n));
  std::string out(n, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The tag must be set before the final call, which compares it. Until that succeeds, out holds
  // unverified bytes, so a failure returns the error alone.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u8(key), u8(sealed)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), u8(out), &len, u8(sealed) + kNonceBytes, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, u8(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), u8(out) + len, &len) != 1)
    return std::unexpected("The sealed value does not open with this key");
  return out;
}

}  // namespace ostl::core::seal
