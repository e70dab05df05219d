// The simulated tray icon and its menu, and a choice from it.
#include "platform/sim/sim_base.hpp"

#include <algorithm>

namespace ostl::platform::sim {

namespace fs = std::filesystem;

namespace {

// Keeps the menu, tooltip and handler in the desktop, not in itself, so that choose_tray_item()
// can work from the desktop alone.
class SimTray final : public Tray, SimBase {
 public:
  using SimBase::SimBase;
  std::expected<void, std::string> create(const std::vector<TrayItem>& items, const std::string& tooltip,
                                          bool light_theme, MenuHandler on_menu) override {
    Lock lock(d_->mu);
    // Checked before any field is written, so a failed create leaves an earlier tray and its
    // handler in place.
    if (d_->tray_error) return std::unexpected(*d_->tray_error);
    d_->tray_created = true;
    d_->tray_items = items;
    d_->tray_tooltip = tooltip;
    d_->tray_light = light_theme;
    d_->tray_handler = std::move(on_menu);
    // The lock is still held, so a waiter that wakes finds every tray field filled in.
    d_->changed.notify_all();
    return {};
  }
  void set_item_text(const std::string& id, const std::string& text) override {
    Lock lock(d_->mu);
    for (auto& item : d_->tray_items)
      if (item.id == id) item.text = text;
  }
  void set_tooltip(const std::string& tooltip) override {
    Lock lock(d_->mu);
    d_->tray_tooltip = tooltip;
  }
};

}  // namespace

std::unique_ptr<Tray> make_sim_tray(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimTray>(std::move(desktop));
}

// Acts as the user's click: the id must be in the current menu, or the result is false and no
// handler runs.
bool choose_tray_item(Desktop& desktop, const std::string& id) {
  Tray::MenuHandler handler;
  {
    Lock lock(desktop.mu);
    if (!desktop.tray_created) return false;
    bool known = std::any_of(desktop.tray_items.begin(), desktop.tray_items.end(),
                             [&](const TrayItem& item) { return item.id == id; });
    if (!known) return false;
    // Copied so it can run after the lock is released; a handler that calls set_item_text() would
    // otherwise lock the mutex again.
    handler = desktop.tray_handler;
  }
  if (handler) handler(id);
  // A known item counts as chosen even when the tray was created with a null handler.
  return true;
}

}  // namespace ostl::platform::sim
