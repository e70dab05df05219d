#pragma once
// Custom shortcuts and their store shortcuts.json, the settings' key readers, key display text
// and the single global hotkey handler.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/stores.hpp"
#include "platform/hotkeys.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::shortcuts {

struct Step {
  std::string kind;  // "do", "open", "type", "wait", "paste" or "action"
  std::string target;
  bool operator==(const Step&) const = default;
};

struct Custom {
  std::string id;
  std::string keys;  // hotkey text
  std::string kind;  // the first step
  std::string target;
  std::string label;
  std::vector<Step> then;
  std::optional<std::string> said;  // read, never written or sent
  bool operator==(const Custom&) const = default;
};

struct Shortcuts {
  std::filesystem::path path;  // shortcuts.json
  std::vector<Custom> list;    // stored order
};

inline constexpr const char* kShortcutsFile = "shortcuts.json";

nlohmann::ordered_json step_to_json(const Step& s);
std::expected<Step, std::string> step_from_json(const nlohmann::ordered_json& v);
std::expected<std::vector<Step>, std::string> shortcut_steps_load(const nlohmann::ordered_json& v);
// `then` is written only when not empty; `said` never.
nlohmann::ordered_json custom_to_json(const Custom& c);
// `id`, `keys`, `kind`, `target` and `label` are required.
std::expected<Custom, std::string> custom_from_json(const nlohmann::ordered_json& v);

// The built-in custom shortcut of a start without a readable shortcuts.json.
Custom default_custom_shortcut();
// Reads shortcuts.json: the default shortcut when it can't be read (also not UTF-8), an empty
// list when it doesn't parse; shortcuts targeting "ostrolune:chats" are left out.
Shortcuts load_shortcuts(const std::filesystem::path& file, const common::StoreLog& log = {});

// "alt+KeyQ" gives "Alt+Q", "alt+q" gives "Alt+q", "ctrl+shift+space" gives "Ctrl+Shift+space".
std::string key_display_text(std::string_view hotkey_text);

// Copies out of Store.
std::pair<std::string, std::string> wheel_and_gallery_keys(shell::App& app);
std::string search_key_setting(shell::App& app);
// A copy of the custom shortcut list; empty before Shortcuts is registered.
std::vector<Custom> custom_list(shell::App& app);

// Which row of the hotkey handler an event falls on; the first row that matches decides, and only
// the wheel key acts on a release. Stored key texts are parsed afresh; one that doesn't parse
// matches nothing.
enum class ShortcutAction { None, WheelPress, WheelRelease, WheelClose, Gallery, Search, PasteStack, Custom };
struct ShortcutChoice {
  ShortcutAction action = ShortcutAction::None;
  std::optional<Custom> custom;  // a copy of the matching custom shortcut
};
ShortcutChoice choose_shortcut(shell::App& app, const platform::Hotkey& key, platform::KeyState state,
                               const platform::Hotkey& paste_stack);

// The single handler of the global hotkey service; `paste_stack` is the parsed paste-stack key.
// A custom shortcut's key and each press of the paste-stack key start their work on a thread of
// its own.
void on_global_shortcut(shell::App& app, const platform::Hotkey& key, platform::KeyState state,
                        const platform::Hotkey& paste_stack);

// What each key is for, as a desktop that keeps its own shortcut list shows it, with the
// command-line words that do what the key does (`ostrolune --wheel`, `--shortcut <id>`).
enum class BuiltinKey { Wheel, Gallery, Search, PasteStack };
inline constexpr std::string_view kShortcutWord = "--shortcut";
std::string_view builtin_key_word(BuiltinKey key);
platform::KeyPurpose builtin_key_purpose(BuiltinKey key);
platform::KeyPurpose custom_key_purpose(const Custom& custom);

// The shortcut notice: after 2 s one notification naming the keys that failed to register.
std::string shortcut_taken_text(const std::vector<std::string>& display_texts);
void notify_shortcut_taken(shell::App& app, const std::vector<std::string>& display_texts);

}  // namespace ostl::shortcuts
