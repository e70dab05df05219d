#pragma once
#include <string>
// What the program tells the user on a Wayland session, where it runs through XWayland.

namespace ostl::shell {

class App;

// Whether the session is a Wayland one: XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set.
bool wayland_session(const char* session_type, const char* wayland_display);
// On a Wayland session: logs it at every start and, once per version, tells the user in a
// notice what XWayland leaves out (kWaylandNoticeFile in the data folder holds the version told).
inline constexpr const char* kWaylandNoticeFile = "wayland-notice.txt";
// The notice: the keys' sentence is the key service's own (where the keys work now, and what
// makes them work over every window).
std::string wayland_notice_text(const std::string& keys_sentence);
void tell_about_wayland_once(App& app);

}  // namespace ostl::shell
