/*
 * Gathers the command bodies of the separate modules into one CommandTable, and fills an App's
 * runner engines with conversion families, hooks and run services. The runner reaches the
 * clipboard and share code only through the two callbacks stored here. Each callback takes the App
 * as an argument, so none holds on to one.
 */
#include "app/register.hpp"

#include "common/commands.hpp"
#include "app/shell_commands.hpp"
#include "common/services.hpp"
#include "app/settings_commands.hpp"
#include "common/settings.hpp"
#include "app/welcome.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "docs/commands.hpp"
#include "images/commands.hpp"
#include "media/commands.hpp"
#include "runner/bulk.hpp"
#include "runner/commands.hpp"
#include "runner/runner.hpp"
#include "search/commands.hpp"
#include "updates/updates.hpp"
#include "share/share.hpp"
#include "shortcuts/editing.hpp"
#include "wheel/commands.hpp"

namespace ostl::app {

using namespace common;

// Runs before the App is built, so the registrars get only the table; a command body meets the App
// when it is invoked.
void register_all_commands(CommandTable& table) {
  register_shell_commands(table);
  register_settings_commands(table);
  register_welcome_commands(table);
  runner::register_commands(table);
  media::register_commands(table);
  wheel::register_commands(table);
  images::register_commands(table);
  clipboard::register_commands(table);
  search::register_commands(table);
  updates::register_commands(table);
  share::register_commands(table);
  shortcuts::register_commands(table);
}

void register_engines(shell::App& app) {
  auto pixels = images::pixel_budget(app);
  // `pixels` is a local captured by reference, so this lambda must finish before the function
  // returns.
  runner::engines(app).with([&pixels](runner::Engines& e) {
    runner::register_bulk_families(e);
    images::register_runner_hooks(e, pixels);
    docs::register_document_families(e);
    media::register_runner_hooks(e);
    wheel::register_run_services(e);
    runner::RunServices saving;
    saving.save_to_saved = [](shell::App& a, std::span<const std::filesystem::path> paths) {
      return clipboard::save_to_saved(a, paths);
    };
    saving.send_to_phone = [](shell::App& a, std::span<const std::filesystem::path> paths,
                              std::optional<std::string> text) {
      auto r = share::send_to_phone(a, paths, text);
      // Result and error are folded into one return value, so the runner gets the message either
      // way.
      return r ? *r : r.error();
    };
    e.add_services(std::move(saving));
  });
}

}  // namespace ostl::app
