#pragma once

namespace ostl::common {
class CommandTable;
}
namespace ostl::shell {
class App;
}

namespace ostl::app {

// Attaches the bodies of every subsystem's commands to the table.
void register_all_commands(common::CommandTable& table);
// Fills the App's runner engines with every subsystem's families and run services.
void register_engines(shell::App& app);

}  // namespace ostl::app
