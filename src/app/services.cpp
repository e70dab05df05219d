/*
 * Holds two shell command bodies and the helpers for showing the main window, notifying and
 * logging. The gallery's hide function comes in through a settable pointer, so this code can call
 * it without naming the gallery. The helpers return nothing and quietly skip their work when the
 * window, notifier or data folder is absent.
 */
#include "app/services.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "app/commands.hpp"
#include "core/log.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"

namespace ostl::app {

namespace {

// Null until a function is set, which makes hiding a no-op; atomic, so setting and calling may
// happen on different threads.
std::atomic<GalleryHideFn> g_gallery_hide{nullptr};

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

// Prefers crash.log and falls back to ostrolune.log: a folder with only the latter opens that one.
// With neither, the answer is a plain text, not an error, and no opener is needed.
Answer open_crash_log(const Args&, Context& ctx) {
  auto dir = ctx.app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::filesystem::path file = *dir / "crash.log";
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

void set_gallery_hide_animated(GalleryHideFn fn) { g_gallery_hide.store(fn); }

void gallery_hide_animated(shell::App& app) {
  // One load serves both the test and the call, so a concurrent change can't slip a null in
  // between.
  if (GalleryHideFn fn = g_gallery_hide.load()) fn(app);
}

void notify(shell::App& app, std::string_view text) {
  auto& notifier = app.platform().notifier;
  if (!notifier) return;
  try {
    (void)notifier->show(kProductName, std::string(text));
  } catch (...) {
    // Never fails towards the caller.
  }
}

void show_main_window(shell::App& app) {
  shell::Window* main = app.window("main");
  if (!main) return;
  // Each request is made even when the one before it failed.
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void on_second_instance(shell::App& app) { show_main_window(app); }

void log_line(shell::App& app, std::string_view message) {
  auto dir = app.app_data_dir();
  // Without a data folder the message is dropped, since there is nowhere to write it.
  if (!dir) return;
  core::log_line_to(*dir, message);
}

void register_shell_commands(CommandTable& table) {
  table.attach("open_main_tab", open_main_tab);
  table.attach("open_crash_log", open_crash_log);
}

}  // namespace ostl::app
