#include "runner/commands.hpp"

#include "common/commands.hpp"
#include "runner/activity.hpp"
#include "runner/runner.hpp"
#include "runner/savings.hpp"

namespace ostl::runner {

void register_commands(common::CommandTable& table) {
  // The table runs run_choice on the blocking pool, so the work here never holds a worker.
  table.attach("run_choice", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    auto result = run_choice(ctx.app, args.text("id"), args.texts("paths"));
    if (!result) return std::unexpected(std::move(result.error()));
    return run_result_json(*result);
  });
  table.attach("activity_list", [](const common::Args&, common::Context& ctx) { return activity_list_body(ctx.app); });
  table.attach("activity_clear", [](const common::Args&, common::Context& ctx) { return activity_clear_body(ctx.app); });
  table.attach("savings_get", [](const common::Args&, common::Context& ctx) { return savings_get_body(ctx.app); });
}

}  // namespace ostl::runner
