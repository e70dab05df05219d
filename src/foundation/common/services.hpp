#pragma once
// Small services that reach the user through the shell.
#include <string>
#include <string_view>

namespace ostl::shell {
class App;
}

namespace ostl::common {

inline constexpr const char* kProductName = "Ostrolune";

// A desktop notification titled with the product name. Never fails towards the caller.
void notify(shell::App& app, std::string_view text);
// Shows, restores and focuses the main window; failures are dropped.
void show_main_window(shell::App& app);
// One line of the log file; never fails.
void log_line(shell::App& app, std::string_view message);

// Slides the gallery out when it is visible, without waiting for the slide. The clipboard
// subsystem installs the real one; until then it does nothing.
using GalleryHideFn = void (*)(shell::App&);
void set_gallery_hide_animated(GalleryHideFn fn);
void gallery_hide_animated(shell::App& app);

}  // namespace ostl::common
