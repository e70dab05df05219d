#pragma once

namespace ostl::app {
class CommandTable;
}

namespace ostl::runner {

// Attaches run_choice, activity_list, activity_clear and savings_get.
void register_commands(app::CommandTable& table);

}  // namespace ostl::runner
