#pragma once
// Self-update: the Updates state (inner locks), its status record, checking, downloading,
// installing, the update timer and the tray item it keeps.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/updater.hpp"
#include "common/app_thread.hpp"

namespace ostl::platform {
class Tray;
}
namespace ostl::shell {
class App;
}
namespace ostl::common {
class CommandTable;
}

namespace ostl::updates {

struct UpdateStatus {
  std::string current;
  bool checking = false;
  std::optional<std::string> ready;
  std::optional<std::string> notes;
  std::int64_t checked_at = 0;
  std::optional<std::string> error;
  // Whether the build names a feed at all; without one, updates come with the system's packages.
  bool feed = true;
  bool operator==(const UpdateStatus&) const = default;
};

nlohmann::ordered_json status_to_json(const UpdateStatus& s);
// Whether any of the feed addresses is a real one (placeholders never resolve).
bool has_update_feed(const std::vector<std::string>& endpoints);

// The tray's `update` item: the tray that shows it and the item's id.
struct MenuItem {
  platform::Tray* tray = nullptr;
  std::string id;
};

inline constexpr const char* kCheckText = "Check for updates";
inline constexpr const char* kCheckingText = "Checking for updates\u2026";
// What a build without an update feed says instead of checking: "Updates come with <the system's
// packages>." in the platform's words.
std::string no_feed_text();
// The `update` item's text for a status.
std::string menu_item_text(const UpdateStatus& s);

// A downloaded update: the updater's description and the verified package.
struct PendingUpdate {
  platform::UpdateInfo info;
  std::string package;
};

// Changes the updater's settings before it is made (tests point the install at a copy).
using ConfigureUpdater = std::function<void(platform::UpdaterConfig&)>;

// Managed without an outer lock of its own: every part is behind one of its inner locks, taken
// one at a time.
class Updates {
 public:
  explicit Updates(std::string current_version, bool feed = true);
  UpdateStatus status() const;
  // Changes the status under its lock, then publishes the copy: tray text, then "update-status".
  void change_status(shell::App& app, const std::function<void(UpdateStatus&)>& change);
  // Replaces the status and publishes it.
  void set_status(shell::App& app, UpdateStatus next);
  void set_menu_item(MenuItem item);
  std::optional<MenuItem> menu_item() const;
  std::optional<PendingUpdate> take_pending();
  void put_pending(PendingUpdate update);
  bool has_pending() const;

  void set_configure(ConfigureUpdater fn);
  ConfigureUpdater configure() const;

  // Steps 1-3 of a check under one hold of the lock: the early answer, or none when this call
  // starts the check (then `checking` is raised and `error` cleared in `started`).
  std::optional<std::string> begin_check(UpdateStatus& started);

 private:
  mutable std::mutex status_mu_;
  UpdateStatus status_;
  mutable std::mutex pending_mu_;
  std::optional<PendingUpdate> pending_;
  mutable std::mutex item_mu_;
  std::optional<MenuItem> item_;
  mutable std::mutex configure_mu_;
  ConfigureUpdater configure_;
};

// Updates of the app (managed by the set-up).
Updates& updates_of(shell::App& app);

// Stores the tray's `update` item in Updates, replacing any earlier one; its text is not changed.
void updates_set_menu_item(shell::App& app, MenuItem item);
UpdateStatus update_status_snapshot(shell::App& app);

// The updater's settings from the context, the application-data folder and the running program.
std::expected<platform::UpdaterConfig, std::string> updater_config(shell::App& app);

// Checks the feed and downloads a newer version; answers the sentence for the user.
std::string check_for_updates(shell::App& app);
// Installs the downloaded update; the message for the user, empty when there is nothing to say.
std::string install_update(shell::App& app, bool quiet);

inline constexpr const char* kUpdatedFile = "updated.txt";
// After 3 s, the notification that the program updated itself to `version`.
std::string updated_notice_text(const std::string& version);
void announce_updated(shell::App& app, const std::string& version);

// The tray's `update` item: check, or install the ready update; the outcome as a notification.
void update_tray_action(shell::App& app);

inline constexpr std::int64_t kCheckEverySeconds = 21'600;
inline constexpr std::uint64_t kAwayMs = 900'000;
// One cycle of the update timer: a check when the last is 6 hours old, then a quiet install when
// an update is ready, no file job runs, the user has been away 15 minutes and no window shows.
void update_check_cycle(shell::App& app);
// The timer: 60 s, then a cycle every 60 s; never returns.
void update_check_loop(shell::App& app, const common::StopWait& wait);
// Starts the update timer thread "updates".
void spawn_update_timer(shell::App& app);

// update_status, update_check and update_install.
void register_commands(common::CommandTable& table);

}  // namespace ostl::updates
