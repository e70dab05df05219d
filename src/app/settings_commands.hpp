#pragma once
// The Settings tab's commands: reading and saving the settings with their effects on the keys,
// the index and the clipboard history, and starting at log-in.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/settings.hpp"

namespace ostl::common {
class CommandTable;
}

namespace ostl::app {

using common::Settings;

// What settings_set does to its neighbours once the record is saved. The defaults start the
// index rebuild and trim the clipboard history; tests replace them to watch.
struct SettingsNeighbours {
  std::function<void(shell::App&)> rebuild_index;
  std::function<void(shell::App&, std::uint64_t limit)> apply_history_limit;
};
SettingsNeighbours default_settings_neighbours();

// The commands' bodies, callable without the dispatcher.
nlohmann::ordered_json settings_get(shell::App& app);
std::expected<void, std::string> settings_set(shell::App& app, const Settings& next,
                                              const SettingsNeighbours& neighbours);
std::expected<void, std::string> autostart_set(shell::App& app, bool on);
// How each built-in key reaches the program (route, bound, the desktop's words, the line to add)
// and the switch of a desktop route the user turns on: settings_get's "keys".
nlohmann::ordered_json keys_json(shell::App& app, const common::Settings& current);
// Turns that route on or off (GNOME's keyboard settings: the bindings written or removed).
std::expected<void, std::string> keys_desktop_set(shell::App& app, bool on);
// Whether FFmpeg can be run: the tools folder's copy, else "ffmpeg -version" on the path,
// run on the blocking pool with a time limit. While the look that start_video_tools_look began
// still runs, the answer is whether there is an FFmpeg to run, without waiting for it.
bool video_tools_ready(shell::App& app);
// Looks at the video tools on a thread of its own ("ffmpeg -version" takes up to a second), so
// the first settings_get finds the answer made.
void start_video_tools_look(shell::App& app);

inline constexpr const char* kSameWheelGalleryText = "The wheel and the gallery need different shortcuts";
inline constexpr const char* kSearchOwnKeyText = "File search needs its own shortcut";

// Bounds of the texts the settings keep; past them settings_set refuses with the sentence and
// changes nothing.
struct SettingsBound {
  std::size_t max_entries;  // entries of a list; 1 for a single text
  std::size_t max_bytes;    // bytes of one text
  const char* too_many;
  const char* too_long;
};
inline constexpr SettingsBound kKeyBound{1, 64, "", "That shortcut is too long"};
inline constexpr SettingsBound kProgramsBound{256, 260, "That list of programs is too long", "A program name is too long"};
inline constexpr SettingsBound kFoldersBound{256, 4096, "That list of folders is too long", "A folder path is too long"};
inline constexpr const char* kKeyRefusedPrefix = "Couldn't use that shortcut: ";

// Attaches settings_get, settings_set, autostart_set, keys_desktop_set and the Settings record decoder.
void register_settings_commands(common::CommandTable& table);

}  // namespace ostl::app
