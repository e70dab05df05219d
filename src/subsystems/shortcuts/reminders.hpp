#pragma once
// Reminders and their store reminders.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/stores.hpp"

namespace ostl::shell {
class App;
}
namespace ostl::common {
class CommandTable;
}

namespace ostl::shortcuts {

struct Reminder {
  std::uint64_t id = 0;
  std::string text;
  std::int64_t due = 0;  // Unix seconds
  bool fired = false;
  bool operator==(const Reminder&) const = default;
};

struct Reminders {
  std::filesystem::path path;  // reminders.json
  std::vector<Reminder> list;
};

inline constexpr const char* kRemindersFile = "reminders.json";

nlohmann::ordered_json reminder_to_json(const Reminder& r);
// `id`, `text` and `due` are required; a missing `fired` is false.
std::expected<Reminder, std::string> reminder_from_json(const nlohmann::ordered_json& v);
// No reminders when the file can't be read (also not UTF-8) or doesn't parse.
Reminders load_reminders(const std::filesystem::path& file, const common::StoreLog& log = {});

// The whole content of reminders.json for `list`.
std::string reminders_file_text(const std::vector<Reminder>& list);
// Writes reminders.json (the caller holds the lock). A write that fails leaves the file as it was.
std::expected<void, std::string> reminders_save(const Reminders& reminders);

// One pass of the reminder thread: marks every due reminder fired, saves, then shows each and
// tells the gallery. Answers how many fired.
std::size_t reminder_pass(shell::App& app);
// Starts the reminder thread: a pass at once, then one every 10 seconds, until the App goes.
void start_reminder_thread(shell::App& app);

// A one-shot timer on a thread of its own: after `seconds` the text is notified. Not stored.
void spawn_remind_timer(shell::App& app, std::uint64_t seconds, std::string text);

// ---- the commands (each locks Reminders and saves under the lock) ----
// A change the file can't take is taken back and answered with the store's error.
std::vector<Reminder> reminders_list(Reminders& r);  // by due, then id
std::expected<std::uint64_t, std::string> reminders_put(Reminders& r, std::optional<std::uint64_t> id,
                                                        std::string_view text, std::int64_t due);
std::expected<void, std::string> reminders_snooze(Reminders& r, std::uint64_t id, std::int64_t minutes,
                                                  std::int64_t now);
std::expected<void, std::string> reminders_done(Reminders& r, std::uint64_t id);
void register_reminder_commands(common::CommandTable& table);

}  // namespace ostl::shortcuts
