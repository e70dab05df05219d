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

// The answer after opening a log: it names the file that was opened (the crash log, or the
// program's log when nothing crashed).
inline std::string crash_opened_text(std::string_view file) {
  return "Opened. Send " + std::string(file) + " to whoever is helping you.";
}
inline constexpr const char* kNoCrashText = "No problems have been recorded.";

// Attaches open_main_tab and open_crash_log.
void register_shell_commands(common::CommandTable& table);

}  // namespace ostl::app
