#include "shortcuts/reminders.hpp"

#include <nlohmann/json.hpp>

namespace ostl::shortcuts {

namespace {
using OJson = nlohmann::ordered_json;

const app::FieldTable<Reminder>& reminder_fields() {
  using app::field;
  using app::Need;
  static const app::FieldTable<Reminder> table{
      field("id", &Reminder::id, Need::Required),
      field("text", &Reminder::text, Need::Required),
      field("due", &Reminder::due, Need::Required),
      field("fired", &Reminder::fired),
  };
  return table;
}
}  // namespace

OJson reminder_to_json(const Reminder& r) { return app::encode_record(r, reminder_fields()); }

std::expected<Reminder, std::string> reminder_from_json(const OJson& v) {
  return app::decode_record(v, reminder_fields());
}

Reminders load_reminders(const std::filesystem::path& file, const app::StoreLog& log) {
  Reminders out;
  out.path = file;
  auto loaded = app::load_json_store<std::vector<Reminder>>(
      file, true, [](const OJson& v) { return app::decode_list<Reminder>(v, reminder_from_json); }, log);
  if (loaded.value) out.list = std::move(*loaded.value);
  return out;
}

void start_reminder_thread(shell::App&) {}

}  // namespace ostl::shortcuts
