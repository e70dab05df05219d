#pragma once
// The simulated services that only make_sim_services hands out, each made in its own file here.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace ostl::platform {
class AppList;
class Autostart;
class Notifier;
class Opener;
class Paths;
}  // namespace ostl::platform

namespace ostl::platform::sim {

struct Desktop;

std::unique_ptr<Paths> make_sim_paths(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Notifier> make_sim_notifier(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Opener> make_sim_opener(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Autostart> make_sim_autostart(std::shared_ptr<Desktop> desktop);
std::unique_ptr<AppList> make_sim_app_list(std::shared_ptr<Desktop> desktop);

// The application-data folder of the desktop record; the single-instance service keys on it.
std::expected<std::filesystem::path, std::string> app_data_of(const Desktop& d);

}  // namespace ostl::platform::sim
