/*
 * Holds the self-update status and mirrors it into one tray item. A new status is stored under one
 * lock, the item is copied out under another, and the text change is posted to the main thread, so
 * the two locks are never held together. An item registered later keeps its own text until the
 * next set_status.
 */
#include "updates/updates.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/services.hpp"
#include "core/clock.hpp"
#include "platform/tray.hpp"
#include "shell/app.hpp"

namespace ostl::updates {

namespace {
using OJson = nlohmann::ordered_json;
OJson opt(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }
}  // namespace

OJson status_to_json(const UpdateStatus& s) {
  OJson j = OJson::object();
  j["current"] = s.current;
  j["checking"] = s.checking;
  j["ready"] = opt(s.ready);
  j["notes"] = opt(s.notes);
  j["checkedAt"] = s.checked_at;
  j["error"] = opt(s.error);
  return j;
}

std::string menu_item_text(const UpdateStatus& s) {
  // A ready version wins over a running check: ready "1.2.0" with checking true gives "Restart to
  // update (1.2.0)".
  if (s.ready) return "Restart to update (" + *s.ready + ")";
  if (s.checking) return kCheckingText;
  return kCheckText;
}

Updates::Updates(std::string current_version) { status_.current = std::move(current_version); }

UpdateStatus Updates::status() const {
  std::lock_guard g(status_mu_);
  return status_;
}

void Updates::set_status(shell::App& app, UpdateStatus next) {
  // Must be built first, since next is moved from below.
  const std::string text = menu_item_text(next);
  {
    std::lock_guard g(status_mu_);
    status_ = std::move(next);
  }
  // The posted lambda owns its copy of the item, so a later set_menu_item does not affect it; the
  // tray is only pointed to and must outlive the queued call.
  if (auto item = menu_item(); item && item->tray) {
    app.post_main([item = *item, text] { item.tray->set_item_text(item.id, text); });
  }
}

void Updates::set_menu_item(MenuItem item) {
  std::lock_guard g(item_mu_);
  item_ = std::move(item);
}

std::optional<MenuItem> Updates::menu_item() const {
  std::lock_guard g(item_mu_);
  return item_;
}

void updates_set_menu_item(shell::App& app, MenuItem item) {
  // Updates is reached through its guard only to find it; the guard is not held while it works.
  auto& guarded = app.states().get<Updates>();
  Updates* updates = guarded.with([](Updates& u) { return &u; });
  updates->set_menu_item(std::move(item));
}

std::string updated_notice_text(const std::string& version) {
  return "Ostrolune updated itself to version " + version + ".";
}

void announce_updated(shell::App& app, const std::string& version) {
  app.clock().sleep_for(std::chrono::seconds(3));
  common::notify(app, updated_notice_text(version));
}

void update_tray_action(shell::App&) {}

void spawn_update_timer(shell::App&) {}

}  // namespace ostl::updates
