// The simulated ways to programs: the opener, the autostart entry and the installed apps.
#include "platform/sim/sim_base.hpp"

#include "core/paths.hpp"

namespace ostl::platform::sim {

namespace fs = std::filesystem;

namespace {

// Turns each accepted request into one prefixed text, so opened keeps the order across all three
// kinds of request. Nothing is launched.
class SimOpener final : public Opener, SimBase {
 public:
  using SimBase::SimBase;
  std::expected<void, core::Error> open_path(const fs::path& path) override {
    return record("open:" + core::path_to_utf8(path));
  }
  std::expected<void, core::Error> open_url(const std::string& url) override {
    // This check comes before record(), so a refused address gets this error even while open_error
    // is set, and it is not logged.
    if (!url_scheme_allowed(url)) return std::unexpected(std::string("Not allowed to open that address"));
    return record("url:" + url);
  }
  std::expected<void, core::Error> reveal(const fs::path& path) override {
    return record("reveal:" + core::path_to_utf8(path));
  }

 private:
  // Shared end of the three requests. A scripted open_error is returned before the log is touched,
  // so opened holds only requests that succeeded.
  std::expected<void, core::Error> record(std::string entry) {
    Lock lock(d_->mu);
    if (d_->open_error) return std::unexpected(*d_->open_error);
    d_->opened.push_back(std::move(entry));
    return {};
  }
};

// A single flag stands for the autostart entry. The scripted error blocks reading it as well as
// changing it.
class SimAutostart final : public Autostart, SimBase {
 public:
  using SimBase::SimBase;
  std::expected<bool, std::string> is_enabled() const override {
    Lock lock(d_->mu);
    if (d_->autostart_error) return std::unexpected(*d_->autostart_error);
    return d_->autostart_enabled;
  }
  std::expected<void, std::string> enable() override { return set(true); }
  std::expected<void, std::string> disable() override { return set(false); }

 private:
  // On an error the flag keeps its value: with the entry enabled and autostart_error "denied",
  // disable() returns "denied" and the entry stays enabled.
  std::expected<void, std::string> set(bool on) {
    Lock lock(d_->mu);
    if (d_->autostart_error) return std::unexpected(*d_->autostart_error);
    d_->autostart_enabled = on;
    return {};
  }
};

// Keeps its own shared pointer instead of deriving from SimBase; the pointer keeps the desktop
// alive as long as this service.
class SimAppList : public AppList {
 public:
  explicit SimAppList(std::shared_ptr<Desktop> d) : d_(std::move(d)) {}
  std::vector<InstalledApp> list() const override { return d_->apps; }
  std::string desktop_name() const override {
    Lock lock(d_->mu);
    return d_->desktop_name;
  }

 private:
  std::shared_ptr<Desktop> d_;
};

}  // namespace

std::unique_ptr<Opener> make_sim_opener(std::shared_ptr<Desktop> desktop) { return std::make_unique<SimOpener>(std::move(desktop)); }

std::unique_ptr<Autostart> make_sim_autostart(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimAutostart>(std::move(desktop));
}

std::unique_ptr<AppList> make_sim_app_list(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimAppList>(std::move(desktop));
}

}  // namespace ostl::platform::sim
