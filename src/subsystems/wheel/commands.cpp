#include "wheel/commands.hpp"

#include "common/commands.hpp"
#include "runner/runner.hpp"
#include "wheel/explorer.hpp"
#include "wheel/plan.hpp"
#include "wheel/threads.hpp"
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
    return nullptr;
  });
}

void register_run_services(runner::Engines& engines) {
  runner::RunServices services;
  services.flash_in_explorer = [](shell::App& app, std::string name, std::filesystem::path folder,
                                  std::vector<std::filesystem::path> files) {
    start_wheel_thread(app, "flash", [&app, name = std::move(name), folder = std::move(folder),
                                      files = std::move(files)]() mutable {
      flash_in_explorer(app, std::move(name), std::move(folder), std::move(files));
    });
  };
  engines.add_services(std::move(services));
}

}  // namespace ostl::wheel
