#pragma once
// The action language: "verb:argument" texts run by the "do" steps of custom shortcuts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shortcuts/verbs.hpp"

namespace ostl::shortcuts {

// Runs one action text with the run's selected text; returns when the action is over.
ActionAnswer run_action(shell::App& app, std::string_view action, std::string_view selected);

// "1 hour 2 minutes 5 seconds"; "a moment" for 0.
std::string format_duration(std::uint64_t seconds);
// The address a search template opens with nothing selected: scheme and host of an address
// with "://", else the template without its "{}".
std::string search_url_without_selection(std::string_view url_template);

// The text verb: rewrites the selection in the window in front and types it back, or counts it.
ActionAnswer text_action(shell::App& app, std::string_view mode);
// What `mode` makes of a selection (every mode but plain and count).
std::expected<std::string, std::string> rewrite_selection(std::string_view mode, std::string_view selection);
// "{} word{}, {} character{}."
std::string count_message(std::string_view selection);

// Time limits of the script verbs.
inline constexpr std::chrono::seconds kPowerShellLimit{60};
inline constexpr std::chrono::seconds kCommandLimit{30};

}  // namespace ostl::shortcuts
