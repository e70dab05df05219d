#pragma once
// The desktop's colour scheme as GNOME's settings give it.
#include <memory>
#include <optional>
#include <string_view>

#include "platform/theme.hpp"

namespace ostl::platform::linux_ {

// Reads the answer of `gsettings get org.gnome.desktop.interface color-scheme`:
// 'prefer-dark' → false, 'prefer-light' or 'default' → true, anything else → nothing.
std::optional<bool> light_from_color_scheme(std::string_view gsettings_output);

// Asks gsettings at each call; nothing when it is missing or fails.
std::unique_ptr<Theme> make_gsettings_theme();

}  // namespace ostl::platform::linux_
