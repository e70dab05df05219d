#pragma once
// The user's data protection: secrets sealed with a key that only this user can reach.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/seal.hpp"

namespace ostl::platform {

// A protected value starts with this prefix, which no plain token or key holds (they are hex or
// base64url), so the two forms can't be confused.
inline constexpr std::string_view kProtectedPrefix = "protected:";

inline bool is_protected_form(std::string_view text) { return text.starts_with(kProtectedPrefix); }

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // "protected:" followed by the sealed bytes in base64.
  virtual std::expected<std::string, std::string> protect(std::string_view plain) = 0;
  // The plain value of a protected form; an error when it isn't one or can't be opened.
  virtual std::expected<std::string, std::string> unprotect(std::string_view text) = 0;
};

// Seals with a 32-byte key handed over by `key_source` on first use (an error there makes every
// call fail). The portable part that each system's service builds on.
class KeyedDataProtection : public DataProtection {
 public:
  using KeySource = std::function<std::expected<std::string, std::string>()>;
  explicit KeyedDataProtection(KeySource source) : source_(std::move(source)) {}
  std::expected<std::string, std::string> protect(std::string_view plain) override;
  std::expected<std::string, std::string> unprotect(std::string_view text) override;

 private:
  std::expected<std::string, std::string> key();
  KeySource source_;
  std::mutex mu_;
  std::optional<std::expected<std::string, std::string>> key_;
};

}  // namespace ostl::platform
