// The simulated known folders.
#include "platform/sim/sim_base.hpp"

namespace ostl::platform::sim {

namespace fs = std::filesystem;

namespace {

// Reads the folders at each call, so a change to the desktop shows in services that already exist.
// An unset folder is an error, except for temp_dir(), which returns whatever path is set.
class SimPaths final : public Paths, SimBase {
 public:
  using SimBase::SimBase;
  // No lock is taken here because app_data_of() takes it itself, and locking the same std::mutex
  // twice in one thread is undefined.
  std::expected<fs::path, std::string> app_data_dir() const override { return app_data_of(*d_); }
  fs::path temp_dir() const override {
    Lock lock(d_->mu);
    return d_->temp;
  }
  std::expected<fs::path, std::string> downloads_dir() const override {
    Lock lock(d_->mu);
    if (d_->downloads.empty()) return std::unexpected(std::string("The downloads folder can't be found"));
    return d_->downloads;
  }
  std::expected<fs::path, std::string> home_dir() const override {
    Lock lock(d_->mu);
    if (d_->home.empty()) return std::unexpected(std::string("The home folder can't be found"));
    return d_->home;
  }
  std::expected<fs::path, std::string> local_data_dir() const override {
    Lock lock(d_->mu);
    if (d_->local_data.empty()) return std::unexpected(std::string("unknown path"));
    return d_->local_data / kAppIdentifier;
  }
  std::expected<fs::path, std::string> pictures_dir() const override {
    Lock lock(d_->mu);
    if (d_->pictures.empty()) return std::unexpected(std::string("unknown path"));
    return d_->pictures;
  }
  std::expected<fs::path, std::string> desktop_folder(DesktopFolder which) const override {
    // The lock covers the copying of all five folders, so they come from one consistent state of
    // the desktop. Their order in the braces is positional and must match the parameter.
    Lock lock(d_->mu);
    return xdg_desktop_folder(which, {d_->home, d_->local_data, d_->config_home, d_->pictures, d_->media});
  }
};

}  // namespace

// Takes the lock, so callers must not hold it. Checking for an empty config_home matters because
// joining it would otherwise give a relative path.
std::expected<fs::path, std::string> app_data_of(const Desktop& d) {
  Lock lock(d.mu);
  if (d.app_data_fails || d.config_home.empty())
    return std::unexpected(std::string("The application-data folder can't be found"));
  return d.config_home / kAppIdentifier;
}

std::unique_ptr<Paths> make_sim_paths(std::shared_ptr<Desktop> desktop) { return std::make_unique<SimPaths>(std::move(desktop)); }

}  // namespace ostl::platform::sim
