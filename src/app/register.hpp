#pragma once

namespace ostl::app {

class CommandTable;

// Attaches the bodies of every subsystem's commands to the table.
void register_all_commands(CommandTable& table);

}  // namespace ostl::app
