#pragma once
// The user's settings: the record, its defaults, the settings.json format and the Store state.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/stores.hpp"

namespace ostl::shell {
class App;
template <class T>
class Guarded;
}  // namespace ostl::shell

namespace ostl::common {

struct Settings {
  std::string wheel_key;
  std::string gallery_key;
  bool record_clipboard = true;
  std::uint64_t history_limit = 300;
  std::vector<std::string> excluded_apps;
  bool show_window_on_start = true;
  bool save_copies = true;
  std::string search_key;
  std::vector<std::string> search_folders;
  bool operator==(const Settings&) const = default;
};

inline constexpr std::uint64_t kHistoryLimitMin = 20;
inline constexpr std::uint64_t kHistoryLimitMax = 5000;

Settings settings_default();

// The JSON object with the keys in the record's order.
nlohmann::ordered_json settings_to_json(const Settings& s);
// The whole content of settings.json.
std::string settings_file_bytes(const Settings& s);
// Every key optional (missing ones from settings_default); a wrong type or null is an error.
std::expected<Settings, std::string> settings_from_json(const nlohmann::ordered_json& v);

// `name` without its trailing ".exe" and ".EXE" endings, however many and in whichever order.
std::string without_exe_endings(std::string name);
// One excludedApps entry as stored: trimmed of Unicode white space, lower-cased, then every
// trailing ".exe" removed. Empty entries are dropped.
std::vector<std::string> normalise_excluded_apps(const std::vector<std::string>& apps);
// historyLimit within 20..5000 and excludedApps normalised; the rest as given.
Settings normalise_settings(Settings s);

// Reads settings.json at start: the defaults when it is missing or can't be used (an existing
// unusable file is kept as settings.json.bad). excludedApps is normalised; nothing else is.
Settings read_settings_file(const std::filesystem::path& file, const StoreLog& log = {});

struct Store {
  std::filesystem::path path;
  Settings settings;
};

// The running application's Store. A call before the set-up registered it throws std::logic_error.
shell::Guarded<Store>& settings_store(shell::App& app);

// The fixed choice lists of the Settings tab: [value, label] pairs.
using Choices = std::vector<std::pair<std::string_view, std::string_view>>;
const Choices& wheel_key_choices();
const Choices& gallery_key_choices();
const Choices& search_key_choices();

}  // namespace ostl::common
