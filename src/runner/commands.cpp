/*
 * Registers the runner's commands with the app's table; the handlers take what they need from the
 * context and leave the work to functions elsewhere in the runner.
 */
#include "runner/commands.hpp"

#include "app/commands.hpp"
#include "runner/activity.hpp"
#include "runner/bulk.hpp"
#include "runner/runner.hpp"
#include "runner/savings.hpp"

namespace ostl::runner {

void register_commands(app::CommandTable& table) {
  register_bulk_families();
  // The table runs run_choice on the blocking pool, so the work here never holds a worker.
  table.attach("run_choice", [](const app::Args& args, app::Context& ctx) -> app::Answer {
    auto result = run_choice(ctx.app, args.text("id"), args.texts("paths"));
    // The error is moved out of the result, so a failed choice reaches the caller as the command's
    // own error and no result JSON is made.
    if (!result) return std::unexpected(std::move(result.error()));
    return run_result_json(*result);
  });
  table.attach("activity_list", [](const app::Args&, app::Context& ctx) { return activity_list_body(ctx.app); });
  table.attach("activity_clear", [](const app::Args&, app::Context& ctx) { return activity_clear_body(ctx.app); });
  table.attach("savings_get", [](const app::Args&, app::Context& ctx) { return savings_get_body(ctx.app); });
}

}  // namespace ostl::runner
