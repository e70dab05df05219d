#pragma once
// Editing custom shortcuts: writing shortcuts.json, saving a new list with its hotkeys, and the
// data the shortcut editor shows.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/apps.hpp"
#include "shortcuts/shortcuts.hpp"

namespace ostl::common {
class CommandTable;
}

namespace ostl::shortcuts {

// The file's text: the records as one array, two spaces per level, no line break at the end.
std::string shortcuts_file_text(const std::vector<Custom>& list);
// Creates the folder and replaces the file; the error says what failed.
std::expected<void, std::string> save_shortcuts_file(const std::filesystem::path& path,
                                                     const std::vector<Custom>& list);

// Reads a list argument by the record rules.
std::expected<std::vector<Custom>, std::string> custom_list_from_json(const nlohmann::ordered_json& v);

// The first check a record of `list` fails, as the page shows it; none when all pass.
// `builtin` holds the key texts of the wheel, gallery, search and paste stack, in that order.
std::expected<void, std::string> check_custom_list(const std::vector<Custom>& list,
                                                   const std::vector<std::string>& builtin);

// Checks the list, moves the custom hotkeys from the old list to the new one, stores it and writes
// shortcuts.json. On any failure the keys, the state and the file all keep the old list.
std::expected<void, std::string> shortcuts_save(shell::App& app, const std::vector<Custom>& list);

struct EditorAction {
  std::string id;
  std::string path;  // labels from the top group down, joined by " → "
};
struct EditorApp {
  std::string name;
  std::string path;
};

// The programs the editor offers: no empty names or ones with a skip word ("uninstall", "help",
// ...), each lower-cased name once (the first found), ordered by lower-cased name.
std::vector<EditorApp> editor_apps(const std::vector<platform::InstalledApp>& found);

// The leaf actions of the tool tree in tree order, each id once (the first place met).
std::vector<EditorAction> tool_action_list();

// The editor's data: list, actions, notes, apps, wheelKey, galleryKey, searchKey.
nlohmann::ordered_json shortcuts_get(shell::App& app);

// Attaches shortcuts_save, shortcuts_get and the Custom[] argument reader.
void register_commands(common::CommandTable& table);

}  // namespace ostl::shortcuts
