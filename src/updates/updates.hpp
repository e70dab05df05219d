#pragma once
// Self-update: the Updates state (inner locks), its status record and the tray item it keeps.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostl::platform {
class Tray;
}
namespace ostl::shell {
class App;
}

namespace ostl::updates {

struct UpdateStatus {
  std::string current;
  bool checking = false;
  std::optional<std::string> ready;
  std::optional<std::string> notes;
  std::int64_t checked_at = 0;
  std::optional<std::string> error;
  bool operator==(const UpdateStatus&) const = default;
};

nlohmann::ordered_json status_to_json(const UpdateStatus& s);

// The tray's `update` item: the tray that shows it and the item's id.
struct MenuItem {
  platform::Tray* tray = nullptr;
  std::string id;
};

inline constexpr const char* kCheckText = "Check for updates";
inline constexpr const char* kCheckingText = "Checking for updates\u2026";
// The `update` item's text for a status.
std::string menu_item_text(const UpdateStatus& s);

// Managed without an outer lock of its own: every field is behind one of its inner locks.
class Updates {
 public:
  explicit Updates(std::string current_version);
  UpdateStatus status() const;
  // Replaces the status and sets the stored item's text from it, on the main thread.
  void set_status(shell::App& app, UpdateStatus next);
  void set_menu_item(MenuItem item);
  std::optional<MenuItem> menu_item() const;

 private:
  mutable std::mutex status_mu_;
  UpdateStatus status_;
  mutable std::mutex item_mu_;
  std::optional<MenuItem> item_;
};

// Stores the tray's `update` item in Updates, replacing any earlier one; its text is not changed.
void updates_set_menu_item(shell::App& app, MenuItem item);

inline constexpr const char* kUpdatedFile = "updated.txt";
// After 3 s, the notification that the program updated itself to `version`.
std::string updated_notice_text(const std::string& version);
void announce_updated(shell::App& app, const std::string& version);

// The tray's `update` item: check or install. Not built yet: it does nothing.
void update_tray_action(shell::App& app);
// Starts the update timer thread "updates". Not built yet: it starts nothing.
void spawn_update_timer(shell::App& app);

}  // namespace ostl::updates
