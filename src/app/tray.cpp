#include "app/tray.hpp"

#include <cstdio>

#include "common/services.hpp"
#include "clipboard/clipboard.hpp"
#include "core/threads.hpp"
#include "platform/services.hpp"
#include "search/search.hpp"
#include "shell/app.hpp"
#include "updates/updates.hpp"

namespace ostl::app {

using namespace common;

const std::vector<platform::TrayItem>& tray_items() {
  static const std::vector<platform::TrayItem> items{{"open", "Open Ostrolune"},
                                                     {"gallery", "Gallery"},
                                                     {"search", "Find a file"},
                                                     {"update", updates::kCheckText},
                                                     {"quit", "Quit"}};
  return items;
}

bool tray_uses_dark_mark(const std::optional<bool>& system_light) { return system_light.value_or(false); }

std::expected<void, std::string> build_tray(shell::App& app) {
  auto& tray = app.platform().tray;
  if (!tray) return std::unexpected(std::string("The tray isn't available"));
  updates::updates_set_menu_item(app, updates::MenuItem{tray.get(), "update"});
  std::optional<bool> light;
  if (auto& theme = app.platform().theme) light = theme->system_uses_light_theme();
  // The update item starts with the status's text (a build without a feed says where updates come from).
  std::vector<platform::TrayItem> items = tray_items();
  if (app.states().try_get<updates::Updates>()) {
    for (auto& item : items) {
      if (item.id == "update") item.text = updates::menu_item_text(updates::update_status_snapshot(app));
    }
  }
  // The tray service takes the theme and shows the dark mark for a light one.
  return tray->create(items, kTrayTooltip, tray_uses_dark_mark(light),
                      [&app](const std::string& id) { on_tray_menu_event(app, id); });
}

void on_tray_menu_event(shell::App& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "gallery") {
    clipboard::gallery_toggle(app);
  } else if (id == "search") {
    search::search_window_show(app);
  } else if (id == "update") {
    try {
      core::spawn_thread("", [&app] { updates::update_tray_action(app); }).detach();
    } catch (...) {
      // No thread, no check; the item can be chosen again.
    }
  } else if (id == "quit") {
    // Stores are written at each change; only buffered output is left to flush.
    std::fflush(nullptr);
    app.quit(0);
  }
}

}  // namespace ostl::app
