#pragma once
// The welcome marker: welcomed.txt in the application-data folder, read only for its existence.
#include <filesystem>

namespace ostl::shell {
class App;
}

namespace ostl::common {
class CommandTable;
}

namespace ostl::app {

inline constexpr const char* kWelcomedFile = "welcomed.txt";

// Whether the marker's file status can be read in `folder`.
bool welcomed(const std::filesystem::path& folder);
// True while the marker is missing; false when the folder can't be resolved.
bool onboarding_needed(shell::App& app);
// Writes "1" into the marker; failures are dropped.
void onboarding_done(shell::App& app);

void register_welcome_commands(common::CommandTable& table);

}  // namespace ostl::app
