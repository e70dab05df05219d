/*
 * Decides whether the welcome tour is due from one marker file in the application-data folder:
 * onboarding_needed looks for it, onboarding_done writes it, and two commands pass both on.
 */
#include "app/welcome.hpp"

#include <system_error>

#include "common/commands.hpp"
#include "core/files.hpp"
#include "core/store.hpp"
#include "shell/app.hpp"

namespace ostl::app {

using namespace common;

bool welcomed(const std::filesystem::path& folder) {
  return core::files::file_info(folder / kWelcomedFile).has_value();
}

bool onboarding_needed(shell::App& app) {
  auto dir = app.app_data_dir();
  // Without a folder onboarding_done could not store the marker either, so the tour is not asked
  // for.
  if (!dir) return false;
  return !welcomed(*dir);
}

void onboarding_done(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  // write_atomic creates the folder; a failure is not reported and the tour comes back.
  (void)core::store::write_atomic(*dir / kWelcomedFile, "1");
}

void register_welcome_commands(CommandTable& table) {
  table.attach("onboarding_needed", [](const Args&, Context& ctx) -> Answer { return Json(onboarding_needed(ctx.app)); });
  table.attach("onboarding_done", [](const Args&, Context& ctx) -> Answer {
    onboarding_done(ctx.app);
    return Json(nullptr);
  });
}

}  // namespace ostl::app
