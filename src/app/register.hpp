#pragma once

namespace ostl::common {
class CommandTable;
}

namespace ostl::app {

// Attaches the bodies of every subsystem's commands to the table.
void register_all_commands(common::CommandTable& table);

}  // namespace ostl::app
