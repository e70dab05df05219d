#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostl::platform {

// The desktop's own folders that a user may want opened: the home, the screenshots in Pictures,
// the deleted files, the user's fonts and menu entries, the log-in programs' entries, the
// configuration and data homes, where removable drives are mounted, and the file system's root.
enum class DesktopFolder { Home, Screenshots, Trash, Fonts, Applications, Autostart, Config, Data, RemovableMedia, Root };

// The folders the desktop's own lie under (empty where unknown).
struct FolderRoots {
  std::filesystem::path home, data, config, pictures, media;
};
// Where `which` lies under `roots` as the XDG desktops place it (the Trash's files/ under the data
// home, autostart/ under the configuration home...); "unknown path" when its root is unknown.
// What the XDG backend and the simulated desktop both answer with.
std::expected<std::filesystem::path, std::string> xdg_desktop_folder(DesktopFolder which, const FolderRoots& roots);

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
  // One of the desktop's own folders (it may not exist); "unknown path" where it has none.
  virtual std::expected<std::filesystem::path, std::string> desktop_folder(DesktopFolder) const {
    return std::unexpected(std::string("unknown path"));
  }
};

inline constexpr const char* kAppIdentifier = "com.ostrolune.app";

}  // namespace ostl::platform
