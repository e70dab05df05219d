#pragma once
// The tray icon: five menu items, a fixed tooltip, an icon chosen by the system theme.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::app {

inline constexpr const char* kTrayTooltip =
    "Ostrolune: hold the wheel key on files, press the gallery key for notes & copies";

// The five items at start, in menu order.
const std::vector<platform::TrayItem>& tray_items();
// Whether the dark mark is used: only when the system says its surfaces are light.
bool tray_uses_dark_mark(const std::optional<bool>& system_light);

// Builds the tray and hands the `update` item to Updates; an error ends the set-up.
std::expected<void, std::string> build_tray(shell::App& app);
// The menu handler, on the main thread.
void on_tray_menu_event(shell::App& app, std::string_view id);

}  // namespace ostl::app
