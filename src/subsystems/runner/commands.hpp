#pragma once

namespace ostl::common {
class CommandTable;
}

namespace ostl::runner {

// Attaches run_choice, activity_list, activity_clear and savings_get.
void register_commands(common::CommandTable& table);

}  // namespace ostl::runner
