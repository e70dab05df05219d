#pragma once
// The tray icon as a StatusNotifier item (ayatana-appindicator; it falls back to the X tray where
// no StatusNotifier host runs). Left and right clicks both open its menu.
#include <filesystem>
#include <memory>

#include "platform/tray.hpp"

namespace ostl::platform::linux_ {

// Draws the tray mark (a coiled spiral, 64 × 64, transparent) in #ffffff for a dark panel or
// #1b1f24 for a light one and writes it as PNG; false when it can't be written.
bool write_tray_mark(const std::filesystem::path& file, bool dark_mark);

std::unique_ptr<Tray> make_indicator_tray();

}  // namespace ostl::platform::linux_
