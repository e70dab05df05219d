#pragma once
// The desktop's real services.
#include "platform/services.hpp"

namespace ostl::platform::linux_ {

// Whether this process has a GTK display open (the desktop host is running).
bool desktop_session_open();

// Puts the real notifier and theme in `s`, and the session services below when a session is open.
void use_desktop_services(Services& s);

// The services that need the desktop host's session: tray, dialogs, hotkeys and clipboard.
// Nothing changes without an open session; a service that can't start keeps what `s` held.
void use_session_services(Services& s);

}  // namespace ostl::platform::linux_
