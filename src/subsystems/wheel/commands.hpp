#pragma once

namespace ostl::common {
class CommandTable;
}

namespace ostl::wheel {

// Attaches wheel_plan, wheel_click and wheel_cancel, and gives the runner the highlight of new
// files.
void register_commands(common::CommandTable& table);

}  // namespace ostl::wheel
