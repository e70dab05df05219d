/*
 * Tells apart Wayland sessions and, for one, logs a line and shows a desktop notice that is not
 * repeated for the same program version. One sentence about the keys goes into both the log and
 * the notice. A marker file in the data folder holds the version last told and decides whether the
 * notice is due. tell_about_wayland_once doesn't check the session itself, so its caller has to.
 */
#include "shell/gtk/wayland_notice.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/store.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"

namespace ostl::shell {

namespace fs = std::filesystem;

bool wayland_session(const char* session_type, const char* wayland_display) {
  // Either pointer may be null, and an empty WAYLAND_DISPLAY counts as unset.
  return (session_type && std::string_view(session_type) == "wayland") || (wayland_display && *wayland_display);
}

std::string wayland_notice_text(const std::string& keys_sentence) {
  return "This is a Wayland session. " + keys_sentence +
         " The clipboard history sees every copy where your desktop shares its clipboard with programs,"
         " and elsewhere as far as it shares copies with X11 programs.";
}

void tell_about_wayland_once(App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  const auto& hotkeys = app.platform().hotkeys;
  const std::string keys = hotkeys ? hotkeys->service_route().how
                                   : std::string("Ostrolune's keys don't work: the desktop offers no way to give them.");
  core::log_line_to(*dir, "Wayland session: windows run through XWayland; " + keys);
  const fs::path marker = *dir / kWaylandNoticeFile;
  const std::string& version = app.context().version;
  std::ifstream in(marker, std::ios::binary);
  std::string told((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (told == version) return;
  // Saved before the notice is shown: if the marker can't be written nothing is shown, since the
  // notice would otherwise return at every start.
  if (!core::store::write_atomic(marker, version)) return;
  auto& notifier = app.platform().notifier;
  if (!notifier) return;
  if (auto shown = notifier->show(app.context().product_name, wayland_notice_text(keys)); shown) {
    core::log_line_to(*dir, "told the user what a Wayland session leaves out");
  } else {
    core::log_line_to(*dir, "couldn't tell the user what a Wayland session leaves out: " + shown.error());
  }
}

}  // namespace ostl::shell
