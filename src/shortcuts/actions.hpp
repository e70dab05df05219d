#pragma once
// The action language: "verb:argument" texts run by the "do" steps of custom shortcuts.
#include <string_view>

#include "shortcuts/verbs.hpp"

namespace ostl::shortcuts {

// Runs one action text with the run's selected text; returns when the action is over.
ActionAnswer run_action(shell::App& app, std::string_view action, std::string_view selected);

// "1 hour 2 minutes 5 seconds"; "a moment" for 0.
std::string format_duration(std::uint64_t seconds);

}  // namespace ostl::shortcuts
