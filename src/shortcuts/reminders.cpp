#include "shortcuts/reminders.hpp"

#include <nlohmann/json.hpp>

namespace ostl::shortcuts {

namespace {
using OJson = nlohmann::ordered_json;
}

OJson reminder_to_json(const Reminder& r) {
  OJson j = OJson::object();
  j["id"] = r.id;
  j["text"] = r.text;
  j["due"] = r.due;
  j["fired"] = r.fired;
  return j;
}

std::expected<Reminder, std::string> reminder_from_json(const OJson& v) {
  Reminder r;
  common::Fields f(v);
  f.uint("id", r.id, true);
  f.text("text", r.text, true);
  f.sint("due", r.due, true);
  f.flag("fired", r.fired, false);
  if (!f.ok()) return std::unexpected(f.error());
  return r;
}

Reminders load_reminders(const std::filesystem::path& file, const common::StoreLog& log) {
  Reminders out;
  out.path = file;
  auto loaded = common::load_json_store<std::vector<Reminder>>(
      file, true, [](const OJson& v) { return common::decode_list<Reminder>(v, reminder_from_json); }, log);
  if (loaded.value) out.list = std::move(*loaded.value);
  return out;
}

void start_reminder_thread(shell::App&) {}

}  // namespace ostl::shortcuts
