/*
 * Binds wheel command names to handlers: the plan is computed from the "paths" argument alone,
 * while click and cancel act on the context's app.
 */
#include "wheel/commands.hpp"

#include "common/commands.hpp"
#include "wheel/plan.hpp"
#include "wheel/wheel.hpp"

namespace ostl::wheel {

void register_commands(common::CommandTable& table) {
  table.attach("wheel_plan", [](const common::Args& args, common::Context&) -> common::Answer {
    return wheel_plan_json(args.texts("paths"));
  });
  table.attach("wheel_click", [](const common::Args&, common::Context& ctx) -> common::Answer {
    (void)wheel_click(ctx.app);
    return nullptr;
  });
  table.attach("wheel_cancel", [](const common::Args&, common::Context& ctx) -> common::Answer {
    (void)close_wheel(ctx.app);
    // Also null when no wheel was open.
    return nullptr;
  });
}

}  // namespace ostl::wheel
