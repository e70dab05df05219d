/*
 * Moves the user's settings between the record and its JSON form through one field table that
 * serves both directions. At start, the file is decoded over the defaults and its excluded apps
 * are cleaned up; the same defaults stand in when no value could be loaded. Limiting the history
 * size is a separate step, in normalise_settings. The choice lists at the end are fixed tables
 * built on first use.
 */
#include "common/settings.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "shell/app.hpp"
#include "shell/states.hpp"

namespace ostl::common {

namespace {

using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string trim_unicode_space(std::string_view s) {
  // Repaired before trimming, so that the trim works on valid UTF-8. The result is copied into a
  // string before the repaired temporary goes away.
  return std::string(core::text::trim_white(core::text::repair_utf8(s)));
}

}  // namespace

Settings settings_default() {
  Settings s;
  s.wheel_key = "alt+q";
  s.gallery_key = "alt+v";
  s.record_clipboard = true;
  s.history_limit = 300;
  // Already in stored form, lower-case and without ".exe", so normalising leaves the list as it
  // is.
  s.excluded_apps = {"keepass", "keepassxc", "1password", "bitwarden", "lastpass", "dashlane", "enpass"};
  s.show_window_on_start = true;
  s.save_copies = true;
  s.search_key = "alt+Space";
  s.search_folders = {};
  return s;
}

namespace {

// Every key optional: a missing one keeps its default.
const FieldTable<Settings>& settings_fields() {
  // A new setting needs an entry here as well as a member, or it is neither written nor read.
  static const FieldTable<Settings> table{
      field("wheelKey", &Settings::wheel_key),
      field("galleryKey", &Settings::gallery_key),
      field("recordClipboard", &Settings::record_clipboard),
      field("historyLimit", &Settings::history_limit),
      field("excludedApps", &Settings::excluded_apps),
      field("showWindowOnStart", &Settings::show_window_on_start),
      field("saveCopies", &Settings::save_copies),
      field("searchKey", &Settings::search_key),
      field("searchFolders", &Settings::search_folders),
  };
  return table;
}

}  // namespace

OJson settings_to_json(const Settings& s) { return encode_record(s, settings_fields()); }

std::string settings_file_bytes(const Settings& s) { return core::dump_pretty(settings_to_json(s)); }

std::expected<Settings, std::string> settings_from_json(const OJson& v) {
  return decode_record(v, settings_fields(), settings_default());
}

// Matches just the two spellings, so "a.exe.EXE" becomes "a" but "a.Exe" stays; callers wanting
// the mixed case removed must lower-case first.
std::string without_exe_endings(std::string name) {
  while (name.ends_with(".exe") || name.ends_with(".EXE")) name.resize(name.size() - 4);
  return name;
}

std::vector<std::string> normalise_excluded_apps(const std::vector<std::string>& apps) {
  std::vector<std::string> out;
  out.reserve(apps.size());
  for (const auto& app : apps) {
    // Lower-casing first makes "Foo.Exe" lose its suffix as well.
    std::string name = without_exe_endings(core::text::to_lower(trim_unicode_space(app)));
    // " KeePass.EXE " is stored as "keepass", while blanks or a bare ".exe" leave nothing and are
    // dropped. Order and duplicates are kept.
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

Settings normalise_settings(Settings s) {
  // 0 becomes 20 and 9999 becomes 5000; both bounds are themselves allowed.
  s.history_limit = std::clamp(s.history_limit, kHistoryLimitMin, kHistoryLimitMax);
  s.excluded_apps = normalise_excluded_apps(s.excluded_apps);
  return s;
}

Settings read_settings_file(const fs::path& file, const StoreLog& log) {
  auto loaded = load_json_store<Settings>(file, false, settings_from_json, log);
  Settings s = loaded.value ? std::move(*loaded.value) : settings_default();
  // The history limit is left alone here: a 7 in the file stays 7 until the record passes through
  // normalise_settings.
  s.excluded_apps = normalise_excluded_apps(s.excluded_apps);
  return s;
}

shell::Guarded<Store>& settings_store(shell::App& app) { return app.states().get<Store>(); }

const Choices& wheel_key_choices() {
  // The first value equals the default in settings_default, as in the two lists below; keep them
  // in step when changing either.
  static const Choices c{{"alt+q", "Alt + Q"},
                         {"alt+z", "Alt + Z"},
                         {"ctrl+alt+q", "Ctrl + Alt + Q"},
                         {"ctrl+shift+q", "Ctrl + Shift + Q"},
                         {"alt+Backquote", "Alt + ` (left of 1)"}};
  return c;
}
const Choices& gallery_key_choices() {
  static const Choices c{{"alt+v", "Alt + V"},
                         {"alt+c", "Alt + C"},
                         {"ctrl+alt+v", "Ctrl + Alt + V"},
                         {"ctrl+shift+space", "Ctrl + Shift + Space"},
                         {"alt+Backquote", "Alt + ` (left of 1)"}};
  return c;
}
const Choices& search_key_choices() {
  static const Choices c{{"alt+Space", "Alt + Space"},
                         {"ctrl+alt+Space", "Ctrl + Alt + Space"},
                         {"ctrl+shift+KeyF", "Ctrl + Shift + F"},
                         {"alt+KeyF", "Alt + F"}};
  return c;
}

}  // namespace ostl::common
