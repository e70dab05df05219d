#pragma once

namespace ostl::common {
class CommandTable;
}

namespace ostl::wheel {

// Attaches wheel_plan.
void register_commands(common::CommandTable& table);

}  // namespace ostl::wheel
