#pragma once
// The set-up step: reads every store into managed state, decides the main window, starts the
// background threads, registers the global keys and builds the tray.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::shell {
class App;
}

namespace ostl::app {

std::expected<void, std::string> setup(shell::App& app);

// The self-update marker updated.txt as the start reads it.
struct UpdateMarker {
  bool hidden = false;      // the first line is exactly "hidden"
  std::string old_version;  // the second line, trimmed; empty when there is none
};
UpdateMarker parse_update_marker(std::string_view text);
// Reads and deletes updated.txt; none when it can't be read (the file then stays).
std::optional<UpdateMarker> consume_update_marker(const std::filesystem::path& folder);

// Whether the main window stays hidden at start.
bool main_window_hidden(const std::optional<UpdateMarker>& marker, const std::vector<std::string>& args,
                        bool show_window_on_start, bool welcomed);

inline constexpr const char* kHiddenArgument = "--hidden";

// Installs the hotkey handler and registers the built-in keys, then the custom ones. Errors:
// the paste-stack key doesn't parse or there is no hotkey service.
std::expected<void, std::string> register_keys(shell::App& app);

}  // namespace ostl::app
