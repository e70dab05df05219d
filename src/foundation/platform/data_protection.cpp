/*
 * Turns plain text into a prefixed base64 text and back, sealing and opening it with one key that
 * both directions share under mu_. An error at a step ends the call and goes back to the caller.
 */
#include "platform/data_protection.hpp"

#include "core/encode.hpp"

namespace ostl::platform {

std::expected<std::string, std::string> KeyedDataProtection::key() {
  std::lock_guard lock(mu_);
  if (!key_) {
    // The answer is kept even when it is an error, so a failed fetch isn't tried again by this
    // object.
    key_ = source_();
    if (*key_ && key_->value().size() != core::seal::kKeyBytes) key_ = std::unexpected("The protection key is damaged");
  }
  return *key_;
}

std::expected<std::string, std::string> KeyedDataProtection::protect(std::string_view plain) {
  auto k = key();
  if (!k) return std::unexpected(k.error());
  auto sealed = core::seal::seal(*k, plain);
  if (!sealed) return std::unexpected(sealed.error());
  return std::string(kProtectedPrefix) + core::encode::base64(*sealed);
}

std::expected<std::string, std::string> KeyedDataProtection::unprotect(std::string_view text) {
  // The prefix and the base64 are checked before key(), so malformed text never causes a key
  // fetch.
  if (!is_protected_form(text)) return std::unexpected("Not a protected value");
  auto bytes = core::encode::base64_decode(text.substr(kProtectedPrefix.size()));
  if (!bytes) return std::unexpected(bytes.error());
  auto k = key();
  if (!k) return std::unexpected(k.error());
  return core::seal::open(*k, *bytes);
}

}  // namespace ostl::platform
