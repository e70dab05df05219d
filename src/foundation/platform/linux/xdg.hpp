#pragma once
// The user's folders as the XDG base-directory and user-dirs rules give them, read from the
// environment at each call.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace ostl::platform::linux_ {

// $HOME, else the account's home from the password database.
std::expected<std::filesystem::path, std::string> home_dir();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::expected<std::filesystem::path, std::string> config_home();
// config_home()/com.ostrolune.app.
std::expected<std::filesystem::path, std::string> app_data_dir();
// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_dir();
// $XDG_DOWNLOAD_DIR, else XDG_DOWNLOAD_DIR of config_home()/user-dirs.dirs, else ~/Downloads.
std::expected<std::filesystem::path, std::string> downloads_dir();

// $XDG_<name>_DIR, else that key of user-dirs.dirs, else the usual folder in the home
// (~/Documents for "DOCUMENTS"); "unknown path" for a name that is none of the eight.
std::expected<std::filesystem::path, std::string> user_folder(std::string_view name);

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::expected<std::filesystem::path, std::string> data_home();
// $XDG_PICTURES_DIR, else XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures.
std::expected<std::filesystem::path, std::string> pictures_dir();

// The value of `key` in the text of a user-dirs.dirs file: a quoted "$HOME/..." or absolute
// path, with backslash escapes; nothing when the key is absent or its value is malformed.
std::optional<std::filesystem::path> user_dirs_value(std::string_view contents, std::string_view key,
                                                     const std::filesystem::path& home);

// The roots of the desktop's own folders: the home, the data and configuration homes, Pictures,
// and /media/$USER, where udisks mounts removable drives.
FolderRoots folder_roots();
// $XDG_CURRENT_DESKTOP, lower-cased; empty when unset.
std::string current_desktop();

std::unique_ptr<Paths> make_xdg_paths();

}  // namespace ostl::platform::linux_
