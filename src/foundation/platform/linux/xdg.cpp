/*
 * Works out the user's folders from the environment, the password database and the user-dirs.dirs
 * file. Most lookups try an absolute path from an environment variable first and then fall back to
 * a folder under home_dir(); user_dir puts the file between the two. Nothing is cached, so a
 * changed variable or file shows at the next call. XdgPaths offers the same functions through the
 * Paths interface, and folder_roots gathers them for the desktop's folders.
 */
#include "platform/linux/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty or relative value counts as unset, as the base-directory rules ask.
  if (!v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

class XdgPaths final : public Paths {
 public:
  // The linux_:: prefix is needed: without it the name would find this member and call itself
  // without end.
  std::expected<fs::path, std::string> app_data_dir() const override { return linux_::app_data_dir(); }
  fs::path temp_dir() const override { return linux_::temp_dir(); }
  std::expected<fs::path, std::string> downloads_dir() const override { return linux_::downloads_dir(); }
  std::expected<fs::path, std::string> home_dir() const override { return linux_::home_dir(); }
  std::expected<fs::path, std::string> local_data_dir() const override {
    auto data = linux_::data_home();
    if (!data) return data;
    // This lies under the data home, whereas app_data_dir() lies under the configuration home.
    return *data / kAppIdentifier;
  }
  std::expected<fs::path, std::string> pictures_dir() const override { return linux_::pictures_dir(); }
  std::expected<fs::path, std::string> user_folder(std::string_view name) const override {
    return linux_::user_folder(name);
  }
  std::expected<fs::path, std::string> desktop_folder(DesktopFolder which) const override {
    return xdg_desktop_folder(which, folder_roots());
  }
};

}  // namespace

std::expected<fs::path, std::string> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the size of our own.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A missing account is also reported as 0, with found left null. The strings point into buf, so
  // the path is copied out before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return std::unexpected(std::string("The home folder can't be found"));
}

std::expected<fs::path, std::string> config_home() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return *config;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".config";
}

std::expected<fs::path, std::string> app_data_dir() {
  auto config = config_home();
  if (!config) return std::unexpected("The application-data folder can't be found: " + config.error());
  return *config / kAppIdentifier;
}

fs::path temp_dir() {
  if (auto tmp = absolute_env("TMPDIR")) return *tmp;
  return "/tmp";
}

std::optional<fs::path> user_dirs_value(std::string_view contents, std::string_view key,
                                        const fs::path& home) {
  std::optional<fs::path> result;
  std::istringstream lines{std::string(contents)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view s = line;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Comment lines drop out here, since they begin with "#". A longer name that merely starts
    // with the key drops out below, where "=" must follow.
    if (!s.starts_with(key)) continue;
    s.remove_prefix(key.size());
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    if (s.empty() || s.front() != '=') continue;
    s.remove_prefix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    if (s.empty() || s.front() != '"') continue;
    s.remove_prefix(1);
    bool relative = false;
    if (s.starts_with("$HOME")) {
      s.remove_prefix(5);
      // Refuses names such as $HOMEWORK, while "$HOME" alone stands for the home itself.
      if (!s.empty() && s.front() != '/' && s.front() != '"') continue;
      relative = true;
    } else if (s.empty() || s.front() != '/') {
      continue;
    }
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // A backslash makes the next character literal, so an escaped quote doesn't end the value.
      if (s[i] == '\\' && i + 1 < s.size()) {
        value += s[++i];
      } else if (s[i] == '"') {
        closed = true;
        break;
      } else {
        value += s[i];
      }
    }
    // A malformed line is passed over and leaves the value of an earlier good line in place.
    if (!closed) continue;
    // "$HOME/Files" with the home /home/u leaves "/Files" here. Its leading slash has to go,
    // because joining an absolute path would replace the home instead of extending it; the result
    // is /home/u/Files.
    if (relative) {
      while (!value.empty() && value.front() == '/') value.erase(0, 1);
      result = value.empty() ? home : home / value;
    } else {
      result = fs::path(value);
    }
    // A later line for the same key wins, as the shell reading the file would have it.
  }
  return result;
}

namespace {
// The variable is tried before the home is looked up, so it works even when no home can be found.
// A file that can't be read or lacks the key isn't an error: the fallback is used.
std::expected<fs::path, std::string> user_dir(const char* key, const char* fallback) {
  if (auto dir = absolute_env(key)) return *dir;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  if (auto config = config_home()) {
    if (auto text = core::files::read_bytes(*config / "user-dirs.dirs")) {
      if (auto dir = user_dirs_value(*text, key, *home)) return *dir;
    }
  }
  return *home / fallback;
}
}  // namespace

std::expected<fs::path, std::string> downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::expected<fs::path, std::string> pictures_dir() {
  auto dir = user_dir("XDG_PICTURES_DIR", "Pictures");
  // The cause is replaced by one fixed message, unlike in downloads_dir, which passes it on.
  if (!dir) return std::unexpected(std::string("unknown path"));
  return dir;
}

std::expected<fs::path, std::string> user_folder(std::string_view name) {
  // The folder each name has when user-dirs.dirs doesn't say.
  static constexpr std::pair<std::string_view, const char*> kFallbacks[] = {
      {"DESKTOP", "Desktop"}, {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"}, {"MUSIC", "Music"},
      {"PICTURES", "Pictures"}, {"PUBLICSHARE", "Public"}, {"TEMPLATES", "Templates"}, {"VIDEOS", "Videos"}};
  for (const auto& [key, fallback] : kFallbacks) {
    // The name must match exactly, in capitals: "MUSIC" asks for XDG_MUSIC_DIR and falls back to
    // ~/Music.
    if (key != name) continue;
    const std::string variable = "XDG_" + std::string(key) + "_DIR";
    auto dir = user_dir(variable.c_str(), fallback);
    if (!dir) return std::unexpected(std::string("unknown path"));
    return dir;
  }
  return std::unexpected(std::string("unknown path"));
}

std::expected<fs::path, std::string> data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return *dir;
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("unknown path"));
  return *home / ".local" / "share";
}

FolderRoots folder_roots() {
  FolderRoots roots;
  // A root that can't be found becomes an empty path instead of failing the whole call, so users
  // of the roots must expect empty ones.
  roots.home = home_dir().value_or(fs::path());
  roots.data = data_home().value_or(fs::path());
  roots.config = config_home().value_or(fs::path());
  roots.pictures = pictures_dir().value_or(fs::path());
  if (const char* user = std::getenv("USER"); user && *user) roots.media = fs::path("/media") / user;
  return roots;
}

std::string current_desktop() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // The variable may list several names with colons, as in "ubuntu:GNOME"; they come back as one
  // string, not split.
  return core::text::ascii_lower(desktop ? desktop : "");
}

std::unique_ptr<Paths> make_xdg_paths() { return std::make_unique<XdgPaths>(); }

}  // namespace ostl::platform::linux_
