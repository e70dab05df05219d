#pragma once
// The main window's own commands and the second-launch callback.
#include <string>
#include <string_view>

namespace ostl::shell {
class App;
}
namespace ostl::common {
class CommandTable;
}

namespace ostl::app {

// The second-launch callback: only brings the main window up.
void on_second_instance(shell::App& app);

// The answer after opening a log, the crash log or the program's log alike: the file to send is
// named crash.log either way.
inline constexpr const char* kCrashOpenedText = "Opened. Send crash.log to whoever is helping you.";
inline constexpr const char* kNoCrashText = "No problems have been recorded.";

// Attaches open_main_tab and open_crash_log.
void register_shell_commands(common::CommandTable& table);

}  // namespace ostl::app
