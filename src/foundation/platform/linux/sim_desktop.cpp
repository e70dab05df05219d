/*
 * Builds the simulated desktop's state from the user's environment: its folders, and the keys it
 * should refuse. A folder that can't be found keeps the default of its field, except that a
 * missing configuration folder is recorded as a failure.
 */
#include "platform/linux/sim_desktop.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/xdg.hpp"

namespace ostl::platform::linux_ {

std::shared_ptr<sim::Desktop> sim_desktop_from_environment() {
  auto d = std::make_shared<sim::Desktop>();
  if (auto config = config_home())
    d->config_home = *config;
  else
    d->app_data_fails = true;
  d->temp = temp_dir();
  if (auto home = home_dir()) d->home = *home;
  if (auto downloads = downloads_dir()) d->downloads = *downloads;
  if (auto data = data_home()) d->local_data = *data;
  if (auto pictures = pictures_dir()) d->pictures = *pictures;
  // Keys another program holds (canonical texts, separated by ","), as a desktop where they are
  // taken would refuse them.
  if (const char* held = std::getenv("OSTL_SIM_HELD_KEYS")) {
    std::string_view rest = held;
    while (!rest.empty()) {
      const std::string_view key = rest.substr(0, rest.find(','));
      if (!key.empty()) d->refuse[std::string(key)] = "The key " + std::string(key) + " is held by another program";
      // Drops the key and its comma. The last key has no comma, so the step is capped: "F1,F2"
      // loses 3 characters, then 2 and not 3.
      rest.remove_prefix(std::min(rest.size(), key.size() + 1));
    }
  }
  return d;
}

}  // namespace ostl::platform::linux_
