#pragma once
// Keys for Wayland windows through the desktop portal's remote desktop
// (org.freedesktop.portal.RemoteDesktop), where the compositor lets no client type (GNOME, KDE).
// The session opens at the first use; the desktop then asks the user once. Where the portal keeps
// permissions (its interface's version 2 and later), the restore token it gives is kept in a file,
// so a later start opens the session without asking again.
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "platform/input.hpp"

namespace ostl::platform::linux_ {

class PortalKeyboard {
 public:
  virtual ~PortalKeyboard() = default;
  // Whether keys can go: the session opens now when it isn't yet (the user may be asked), and
  // once refused it isn't asked for again in this run.
  virtual bool ready() = 0;
  // Each key by its keysym, pressed and released as given. False when the session can't take them.
  virtual bool send_keys(std::span<const KeyEvent> events) = 0;
  virtual bool type_text(std::u32string_view text) = 0;
};

// None when the session bus has no portal offering a keyboard. `token_file` holds the restore
// token between runs.
std::unique_ptr<PortalKeyboard> make_portal_keyboard(const std::filesystem::path& token_file);

}  // namespace ostl::platform::linux_
