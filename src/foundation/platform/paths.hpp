#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostl::platform {

// Known folders. The application-data folder is <roaming config>/com.ostrolune.app
// ($XDG_CONFIG_HOME, else ~/.config, on Linux); it is not created here.
class Paths {
 public:
  virtual ~Paths() = default;
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  virtual std::filesystem::path temp_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> downloads_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> home_dir() const = 0;
  // The local (not roaming) data folder of the identifier: $XDG_DATA_HOME/com.ostrolune.app on
  // Linux. The error is "unknown path" when it can't be found.
  virtual std::expected<std::filesystem::path, std::string> local_data_dir() const = 0;
  // The user's Pictures folder; "unknown path" when it can't be found.
  virtual std::expected<std::filesystem::path, std::string> pictures_dir() const = 0;
  // One of the user's own folders by its XDG name ("DOCUMENTS", "DESKTOP", "MUSIC", "VIDEOS",
  // "DOWNLOAD", "PICTURES", "PUBLICSHARE", "TEMPLATES"); "unknown path" where it has none.
  virtual std::expected<std::filesystem::path, std::string> user_folder(std::string_view) const {
    return std::unexpected(std::string("unknown path"));
  }
};

inline constexpr const char* kAppIdentifier = "com.ostrolune.app";

}  // namespace ostl::platform
