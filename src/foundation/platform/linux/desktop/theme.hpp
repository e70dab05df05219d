#pragma once
// The desktop's colour scheme from GSettings (org.gnome.desktop.interface color-scheme), read
// through GIO; nothing when the schema or the key is missing.
#include <memory>

#include "platform/theme.hpp"

namespace ostl::platform::linux_ {

std::unique_ptr<Theme> make_gio_theme();

}  // namespace ostl::platform::linux_
