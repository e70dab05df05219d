#pragma once
// What the simulated services share: the desktop record they all read and write under its lock.
#include <memory>
#include <mutex>
#include <utility>

#include "platform/sim/sim.hpp"

namespace ostl::platform::sim {

using Lock = std::lock_guard<std::mutex>;

class SimBase {
 public:
  explicit SimBase(std::shared_ptr<Desktop> desktop) : d_(std::move(desktop)) {}

 protected:
  std::shared_ptr<Desktop> d_;
};

// The application-data folder of the desktop record; the single-instance service keys on it.
std::expected<std::filesystem::path, std::string> app_data_of(const Desktop& d);

std::unique_ptr<Paths> make_sim_paths(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Notifier> make_sim_notifier(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Opener> make_sim_opener(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Autostart> make_sim_autostart(std::shared_ptr<Desktop> desktop);
std::unique_ptr<AppList> make_sim_app_list(std::shared_ptr<Desktop> desktop);

}  // namespace ostl::platform::sim
