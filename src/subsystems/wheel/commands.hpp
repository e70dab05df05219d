#pragma once

namespace ostl::common {
class CommandTable;
}
namespace ostl::runner {
struct Engines;
}

namespace ostl::wheel {

// Attaches wheel_plan, wheel_click and wheel_cancel.
void register_commands(common::CommandTable& table);
// Gives the runner's engines the highlight of new files.
void register_run_services(runner::Engines& engines);

}  // namespace ostl::wheel
