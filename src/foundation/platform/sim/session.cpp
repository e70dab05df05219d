// The simulated session's colour scheme and idle time.
#include "platform/sim/sim_base.hpp"

namespace ostl::platform::sim {

namespace fs = std::filesystem;

namespace {

// theme_error affects writes only; reading still gives the last colour scheme, or nullopt when it
// can't be told.
class SimTheme final : public Theme, SimBase {
 public:
  using SimBase::SimBase;
  std::optional<bool> system_uses_light_theme() const override {
    Lock lock(d_->mu);
    return d_->light_theme;
  }
  // A failed write leaves light_theme as it was, so a reader never sees a change that was reported
  // as an error.
  std::expected<void, std::string> set_light_theme(bool light) override {
    Lock lock(d_->mu);
    if (d_->theme_error) return std::unexpected(*d_->theme_error);
    d_->light_theme = light;
    return {};
  }
};

// Reports the scripted idle time as it stands: no clock advances it, and nullopt means that it
// can't be told.
class SimIdle final : public IdleTime {
 public:
  explicit SimIdle(std::shared_ptr<Desktop> d) : d_(std::move(d)) {}
  std::optional<std::uint64_t> idle_ms() override {
    std::lock_guard g(d_->mu);
    return d_->idle_ms;
  }

 private:
  std::shared_ptr<Desktop> d_;
};

}  // namespace

std::unique_ptr<Theme> make_sim_theme(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimTheme>(std::move(desktop));
}

std::unique_ptr<IdleTime> make_sim_idle(std::shared_ptr<Desktop> desktop) { return std::make_unique<SimIdle>(desktop); }

}  // namespace ostl::platform::sim
