#pragma once
// Session and power actions through logind (org.freedesktop.login1) over D-Bus, the screens
// through DPMS, and the brightness through logind's SetBrightness on the first backlight.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/system.hpp"

namespace ostl::platform::linux_ {

// `bus_address` empty: the system bus, where the real logind answers. Otherwise the bus at that
// address (a test's private bus). `backlights` is the folder of backlight devices.
std::unique_ptr<System> make_logind_system(std::string bus_address = {},
                                           std::filesystem::path backlights = "/sys/class/backlight");

// From then on the system bus is never reached: every action answers an error instead. Test
// programs call it before anything else, so that no test can lock, suspend or end the session.
void refuse_system_bus();

}  // namespace ostl::platform::linux_
