#include "wheel/commands.hpp"

#include "common/commands.hpp"
#include "wheel/plan.hpp"

namespace ostl::wheel {

void register_commands(common::CommandTable& table) {
  table.attach("wheel_plan", [](const common::Args& args, common::Context&) -> common::Answer {
    return wheel_plan_json(args.texts("paths"));
  });
}

}  // namespace ostl::wheel
