/*
 * Passes small requests on to the shell and quietly drops them when what they need is absent, be
 * it the notifier, the main window, the data folder or the installed gallery function.
 */
#include "common/services.hpp"

#include <atomic>

#include "core/log.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"

namespace ostl::common {

namespace {

std::atomic<GalleryHideFn> g_gallery_hide{nullptr};

}  // namespace

void set_gallery_hide_animated(GalleryHideFn fn) { g_gallery_hide.store(fn); }

void gallery_hide_animated(shell::App& app) {
  // Loaded once, so the pointer tested is the one called even if another thread replaces it in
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

void log_line(shell::App& app, std::string_view message) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  core::log_line_to(*dir, message);
}

}  // namespace ostl::common
