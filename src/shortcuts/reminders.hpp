#pragma once
// Reminders and their store reminders.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/stores.hpp"

namespace ostl::shell {
class App;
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

// Starts the reminder thread. Not built yet: it starts nothing.
void start_reminder_thread(shell::App& app);

}  // namespace ostl::shortcuts
