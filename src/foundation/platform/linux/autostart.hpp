#pragma once
// Start at log-on through an XDG autostart entry: <config home>/autostart/ostrolune.desktop.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/autostart.hpp"

namespace ostl::platform::linux_ {

inline constexpr const char* kAutostartFileName = "ostrolune.desktop";

// The value of the entry's Exec key: each word quoted by the desktop-entry rules, then escaped as
// a string value. Fails for text an entry can't carry (a line break or another control character).
std::expected<std::string, std::string> desktop_exec_value(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args);

// The whole entry file.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args);

// The entry is written for `program` (the running executable when empty) with `args`; the
// folder is found at each call, from $XDG_CONFIG_HOME or ~/.config.
std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path program, std::vector<std::string> args);

}  // namespace ostl::platform::linux_
