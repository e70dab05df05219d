#pragma once
// The ready-made steps of the Shortcuts tab that depend on the desktop in use: its settings
// panels, the user's folders, its programs, its commands and the keys its window manager takes.
// They are chosen at each call from what is installed; a step that could not work here is not
// offered. The pages add them to the fixed steps they hold themselves.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostl::shell {
class App;
}

namespace ostl::shortcuts {

struct LibraryEntry {
  std::string group, kind, target, label, words;
  bool operator==(const LibraryEntry&) const = default;
};

// What the choice is made from.
struct DesktopFacts {
  std::string desktop;                // the desktop's name, lower-cased ("gnome", "ubuntu:gnome", "kde", ...)
  std::set<std::string> app_ids;      // the menu ids of the installed apps
  std::set<std::string> entry_files;  // the .desktop file names present, hidden ones too
  std::function<bool(std::string_view)> has_program;  // on the path
  std::map<std::string, std::filesystem::path> folders;  // by name (see the folder table), existing ones only
};

// The groups of the library, in the order the page shows them (the page's own table).
std::span<const std::string_view> library_groups();

// The entries for these facts, in group order and table order within each group.
std::vector<LibraryEntry> desktop_library(const DesktopFacts& facts);
// Every entry any desktop could be offered, each once: what the tests walk.
std::vector<LibraryEntry> every_desktop_entry();

// The facts of this session.
DesktopFacts desktop_facts(shell::App& app);

// The entries as JSON objects (group, kind, target, label, words).
nlohmann::ordered_json library_to_json(const std::vector<LibraryEntry>& entries);

}  // namespace ostl::shortcuts
