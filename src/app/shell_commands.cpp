/*
 * Answers two commands, one that raises the main window on a chosen tab and one that opens a log
 * file with the desktop's opener, and also raises that window for a second launch. The handlers
 * return Json on success and an error string on failure; register_shell_commands attaches them
 * under their names.
 */
#include "app/shell_commands.hpp"

#include <filesystem>
#include <system_error>

#include "common/commands.hpp"
#include "common/services.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"

namespace ostl::app {

using namespace common;

namespace {

// An entry that cannot be checked counts as absent.
bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

Answer open_main_tab(const Args& args, Context& ctx) {
  gallery_hide_animated(ctx.app);
  show_main_window(ctx.app);
  try {
    ctx.app.emit_to("main", "open-tab", Json(args.text("tab")));
  } catch (...) {
    // A failed send is dropped: the window was still brought up.
  }
  return Json(nullptr);
}

Answer open_crash_log(const Args&, Context& ctx) {
  auto dir = ctx.app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::filesystem::path file = *dir / "crash.log";
  // crash.log is tried first and ostrolune.log only when it is absent; with neither, the answer is
  // a normal text, not an error.
  if (!file_exists(file)) {
    file = *dir / "ostrolune.log";
    if (!file_exists(file)) return Json(kNoCrashText);
  }
  auto& opener = ctx.app.platform().opener;
  if (!opener) return std::unexpected(std::string("No program is set up to open files."));
  if (auto opened = opener->open_path(file); !opened) return std::unexpected(opened.error());
  return Json(kCrashOpenedText);
}

}  // namespace

void on_second_instance(shell::App& app) { show_main_window(app); }

void register_shell_commands(CommandTable& table) {
  table.attach("open_main_tab", open_main_tab);
  table.attach("open_crash_log", open_crash_log);
}

}  // namespace ostl::app
