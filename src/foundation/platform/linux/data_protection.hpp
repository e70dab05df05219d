#pragma once
// Data protection on Linux: the key is kept by the Secret Service (libsecret); where none
// answers, in a file readable by the user alone in the application-data folder.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/data_protection.hpp"

namespace ostl::platform::linux_ {

inline constexpr const char* kKeyFileName = "protection.key";

// The 32-byte key: from protection.key when it exists, else from the Secret Service (made and
// stored there the first time), else a new protection.key (0600, in a 0700 folder) and one log line.
std::expected<std::string, std::string> load_protection_key(const std::filesystem::path& app_data, bool use_secret_service);

std::unique_ptr<DataProtection> make_data_protection(std::filesystem::path app_data, bool use_secret_service = true);

}  // namespace ostl::platform::linux_
