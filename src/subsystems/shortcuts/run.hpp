#pragma once
// The step runner of custom shortcuts: one thread per press, the steps in order.
#include <string>
#include <string_view>
#include <vector>

#include "shortcuts/shortcuts.hpp"

namespace ostl::shortcuts {

// Runs the shortcut's own step and then its further steps, 250 ms apart; a step that fails in
// a way that stops the run ends it. Messages go out as notifications. Blocks the calling thread.
void shortcut_run(shell::App& app, const Custom& shortcut);
// Starts shortcut_run on a thread of its own, ended with the App.
void start_shortcut_run(shell::App& app, Custom shortcut);

// The seconds a wait step waits: a decimal number kept within 0.1 and 86400, 1 when unreadable.
double wait_seconds(std::string_view target);

}  // namespace ostl::shortcuts
