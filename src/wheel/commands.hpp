#pragma once

namespace ostl::app {
class CommandTable;
}

namespace ostl::wheel {

// Attaches wheel_plan.
void register_commands(app::CommandTable& table);

}  // namespace ostl::wheel
