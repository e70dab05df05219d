#pragma once
// The simulated desktop the real services fall back on, where the session has no real one.
#include <memory>

#include "platform/sim/sim.hpp"

namespace ostl::platform::linux_ {

// A simulated desktop whose folders come from the environment (XDG_CONFIG_HOME, TMPDIR, HOME, the
// downloads folder) as the XDG paths service reads them; app_data_fails when no configuration
// folder can be found.
std::shared_ptr<sim::Desktop> sim_desktop_from_environment();

}  // namespace ostl::platform::linux_
