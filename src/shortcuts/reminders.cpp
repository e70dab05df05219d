/*
 * Turns reminders into JSON and back through one field table, and loads the stored list with the
 * same decoder, so a field added to the table is both written and read.
 */
#include "shortcuts/reminders.hpp"

#include <nlohmann/json.hpp>

namespace ostl::shortcuts {

namespace {
using OJson = nlohmann::ordered_json;

// Built at the first call and kept for the program's life. The order of the rows is the order of
// the written keys.
const common::FieldTable<Reminder>& reminder_fields() {
  using common::field;
  using common::Need;
  static const common::FieldTable<Reminder> table{
      field("id", &Reminder::id, Need::Required),
      field("text", &Reminder::text, Need::Required),
      field("due", &Reminder::due, Need::Required),
      field("fired", &Reminder::fired),
  };
  return table;
}
}  // namespace

OJson reminder_to_json(const Reminder& r) { return common::encode_record(r, reminder_fields()); }

std::expected<Reminder, std::string> reminder_from_json(const OJson& v) {
  return common::decode_record(v, reminder_fields());
}

Reminders load_reminders(const std::filesystem::path& file, const common::StoreLog& log) {
  Reminders out;
  out.path = file;
  auto loaded = common::load_json_store<std::vector<Reminder>>(
      file, true, [](const OJson& v) { return common::decode_list<Reminder>(v, reminder_from_json); }, log);
  // Without a value the list stays empty, while `path` is already set.
  if (loaded.value) out.list = std::move(*loaded.value);
  return out;
}

void start_reminder_thread(shell::App&) {}

}  // namespace ostl::shortcuts
