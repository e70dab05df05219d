/*
 * Turns Settings into JSON and back, supplies the defaults, and tidies values that come from a
 * file or a caller. Decoding starts from the defaults and overwrites what the JSON holds, so a
 * file that lacks some keys still gives a complete Settings. Reading a file goes through
 * load_json_store with settings_from_json as its decoder, then through the clean-up of the app
 * names. The key choice tables and the access to the shared Store are separate from that path.
 */
#include "common/settings.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "shell/app.hpp"

namespace ostl::common {

namespace {

using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The White_Space code points of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Works on UTF-16 units so that spaces beyond ASCII, such as U+3000, are one unit each. Text made
// of spaces alone gives an empty string: the first loop moves b up to e and the second then stops
// at once.
std::string trim_unicode_space(std::string_view s) {
  std::u16string u = core::text::utf8_to_utf16(s);
  // None of the White_Space code points needs a surrogate pair.
  std::size_t b = 0, e = u.size();
  while (b < e && is_unicode_space(u[b])) ++b;
  while (e > b && is_unicode_space(u[e - 1])) --e;
  return core::text::utf16_to_utf8(std::u16string_view(u).substr(b, e - b));
}

}  // namespace

Settings settings_default() {
  Settings s;
  s.wheel_key = "alt+q";
  s.gallery_key = "alt+v";
  s.record_clipboard = true;
  s.history_limit = 300;
  s.excluded_apps = {"keepass", "keepassxc", "1password", "bitwarden", "lastpass", "dashlane", "enpass"};
  s.show_window_on_start = true;
  s.save_copies = true;
  s.search_key = "alt+Space";
  s.search_folders = {};
  return s;
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the key order
// in the file. The key names must stay equal to those in settings_from_json, or a saved value
// would be ignored on the next read.
OJson settings_to_json(const Settings& s) {
  OJson j = OJson::object();
  j["wheelKey"] = s.wheel_key;
  j["galleryKey"] = s.gallery_key;
  j["recordClipboard"] = s.record_clipboard;
  j["historyLimit"] = s.history_limit;
  j["excludedApps"] = s.excluded_apps;
  j["showWindowOnStart"] = s.show_window_on_start;
  j["saveCopies"] = s.save_copies;
  j["searchKey"] = s.search_key;
  j["searchFolders"] = s.search_folders;
  return j;
}

std::string settings_file_bytes(const Settings& s) { return core::dump_pretty(settings_to_json(s)); }

std::expected<Settings, std::string> settings_from_json(const OJson& v) {
  // Every field is read as optional, so a missing key leaves the default set here.
  Settings s = settings_default();
  Fields f(v);
  f.text("wheelKey", s.wheel_key, false);
  f.text("galleryKey", s.gallery_key, false);
  f.flag("recordClipboard", s.record_clipboard, false);
  f.uint("historyLimit", s.history_limit, false);
  f.texts("excludedApps", s.excluded_apps, false);
  f.flag("showWindowOnStart", s.show_window_on_start, false);
  f.flag("saveCopies", s.save_copies, false);
  f.text("searchKey", s.search_key, false);
  f.texts("searchFolders", s.search_folders, false);
  // One value of the wrong type rejects the whole record, not just its own field.
  if (!f.ok()) return std::unexpected(f.error());
  return s;
}

std::vector<std::string> normalise_excluded_apps(const std::vector<std::string>& apps) {
  std::vector<std::string> out;
  out.reserve(apps.size());
  for (const auto& app : apps) {
    // Lower-casing first makes "Foo.Exe" lose its suffix as well.
    std::string name = core::text::to_lower(trim_unicode_space(app));
    while (name.ends_with(".exe")) name.resize(name.size() - 4);
    // An entry that was blank or just ".exe" is dropped here. " Foo.EXE.exe " ends up as "foo";
    // order and duplicates are kept.
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

Settings normalise_settings(Settings s) {
  // std::clamp takes one type for its three arguments, so both bounds must have the type of
  // history_limit, and the minimum must not exceed the maximum.
  s.history_limit = std::clamp(s.history_limit, kHistoryLimitMin, kHistoryLimitMax);
  s.excluded_apps = normalise_excluded_apps(s.excluded_apps);
  return s;
}

Settings read_settings_file(const fs::path& file, const StoreLog& log) {
  auto loaded = load_json_store<Settings>(file, false, settings_from_json, log);
  // The value is empty for a missing file as well as for one that can't be read or decoded; each
  // case ends in the defaults.
  Settings s = loaded.value ? std::move(*loaded.value) : settings_default();
  s.excluded_apps = normalise_excluded_apps(s.excluded_apps);
  return s;
}

shell::Guarded<Store>& settings_store(shell::App& app) { return app.states().get<Store>(); }

const Choices& wheel_key_choices() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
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
