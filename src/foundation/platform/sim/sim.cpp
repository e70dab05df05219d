// The simulated desktop's services put together (each service has a file of its own here).
#include "platform/sim/sim.hpp"

#include <mutex>

#include "core/hash.hpp"
#include "core/seal.hpp"
#include "platform/sim/sim_parts.hpp"

namespace ostl::platform::sim {

// Every service gets the same desktop, so what one records another can see. The pointer is copied
// for each call, not moved, because the later calls still need it.
Services make_sim_services(std::shared_ptr<Desktop> desktop) {
  Services s;
  s.paths = make_sim_paths(desktop);
  // The folder is looked up through this callback when acquire() runs, so config_home may still be
  // changed after the services are made. The captured pointer keeps the desktop alive.
  s.single_instance = make_native_single_instance([desktop] { return app_data_of(*desktop); });
  s.opener = make_sim_opener(desktop);
  s.dialogs = make_sim_dialogs(desktop);
  s.notifier = make_sim_notifier(desktop);
  s.autostart = make_sim_autostart(desktop);
  s.hotkeys = make_sim_hotkeys(desktop);
  s.tray = make_sim_tray(desktop);
  s.theme = make_sim_theme(desktop);
  s.clipboard = make_sim_clipboard(desktop);
  s.input = make_sim_input(desktop);
  s.file_manager = make_sim_file_manager(desktop);
  s.idle = make_sim_idle(desktop);
  s.data_protection = make_sim_data_protection(desktop);
  s.apps = make_sim_app_list(desktop);
  s.windows = make_sim_windows(desktop);
  s.system = make_sim_system(desktop);
  s.trash = make_sim_trash(desktop);
  s.sound = make_sim_sound(desktop);
  return s;
}

// The key is made on first demand and kept in the desktop, so services sharing a desktop share the
// key. The lock stops two threads from each making one.
std::unique_ptr<DataProtection> make_sim_data_protection(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<KeyedDataProtection>([desktop]() -> std::expected<std::string, std::string> {
    std::lock_guard lock(desktop->mu);
    if (desktop->protection_fails) return std::unexpected("The protection key can't be had");
    if (desktop->protection_key.empty()) desktop->protection_key = core::hash::random_bytes(core::seal::kKeyBytes);
    return desktop->protection_key;
  });
}

}  // namespace ostl::platform::sim
