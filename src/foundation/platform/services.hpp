#pragma once
// Every platform service the program uses, owned in one place and handed out by reference.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/apps.hpp"
#include "platform/autostart.hpp"
#include "platform/clipboard.hpp"
#include "platform/data_protection.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_manager.hpp"
#include "platform/hotkeys.hpp"
#include "platform/idle.hpp"
#include "platform/input.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "platform/sound.hpp"
#include "platform/system.hpp"
#include "platform/theme.hpp"
#include "platform/trash.hpp"
#include "platform/tray.hpp"
#include "platform/windows.hpp"

namespace ostl::platform {

struct Services {
  std::unique_ptr<Paths> paths;
  std::unique_ptr<SingleInstance> single_instance;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Autostart> autostart;
  std::unique_ptr<Hotkeys> hotkeys;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<Theme> theme;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<Input> input;
  std::unique_ptr<FileManager> file_manager;
  std::unique_ptr<AppList> apps;  // installed programs
  // Absent where the pointer cannot be watched (the simulated desktop): no drag watcher then.
  std::unique_ptr<Pointer> pointer;
  std::unique_ptr<IdleTime> idle;
  std::unique_ptr<DataProtection> data_protection;
  std::unique_ptr<Windows> windows;
  std::unique_ptr<System> system;
  std::unique_ptr<Trash> trash;
  std::unique_ptr<Sound> sound;
};

// The launch arguments the autostart entry passes.
inline constexpr const char* kAutostartArgument = "--hidden";

// The system's real services where it has them (on Linux: XDG folders, a Unix socket for the
// single instance, an XDG autostart entry, xdg-open); the rest are the simulated ones until a
// desktop host provides them.
Services make_native_services();

// The headless host's: the simulated desktop's services, but the user's real data protection, so
// that what is sealed (phone tokens) opens again after a restart.
Services make_headless_services();

// Once the desktop host's session is open: the services that need it (tray, dialogs, hotkeys,
// clipboard). Nothing changes without one.
void attach_session_services(Services& s);

// For the tests that drive a real X session without the desktop host: the real input, windows
// and sound (speech written to `speech_file` instead of played) in `s`, and the installed apps.
// The error says what is missing (the desktop libraries, the display).
std::expected<void, std::string> use_display_services(Services& s, const std::filesystem::path& speech_file);

}  // namespace ostl::platform
