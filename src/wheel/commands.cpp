#include "wheel/commands.hpp"

#include "app/commands.hpp"
#include "wheel/plan.hpp"

namespace ostl::wheel {

void register_commands(app::CommandTable& table) {
  table.attach("wheel_plan", [](const app::Args& args, app::Context&) -> app::Answer {
    return wheel_plan_json(args.texts("paths"));
  });
}

}  // namespace ostl::wheel
