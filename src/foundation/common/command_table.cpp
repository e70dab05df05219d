// The program's commands: names, argument keys and types, and where each body runs.
#include <stdexcept>

#include "common/commands.hpp"

namespace ostl::common {

namespace {

using T = ArgType;

ArgSpec req(std::string_view key, ArgType type) { return ArgSpec{key, type, false, {}}; }
ArgSpec opt(std::string_view key, ArgType type) { return ArgSpec{key, type, true, {}}; }
// The record text is the key under which decode_value looks up an attached decoder, and a trailing
// "[]" marks a list.
ArgSpec rec(std::string_view key, std::string_view record) { return ArgSpec{key, T::Record, false, record}; }

// Names, keys and record names are views of string literals, so they stay valid for the whole run.
// A new row needs a name of 9 to 19 characters, or the table's constructor throws; the limits are
// kMinName and kMaxName.
std::vector<CommandSpec> all_commands() {
  return {
      {"autostart_set", {req("on", T::Bool)}, Runs::Task},
      {"keys_desktop_set", {req("on", T::Bool)}, Runs::Task},
      {"settings_get", {}, Runs::Task},
      {"settings_set", {rec("settings", "Settings")}, Runs::Task},
      {"open_crash_log", {}, Runs::Task},
      {"onboarding_done", {}, Runs::Task},
      {"onboarding_needed", {}, Runs::Task},
      {"open_main_tab", {req("tab", T::Text)}, Runs::Task},
      {"activity_clear", {}, Runs::Task},
      {"activity_list", {}, Runs::Task},
      {"run_choice", {req("id", T::Text), req("paths", T::Texts)}, Runs::TaskPool},
      {"savings_get", {}, Runs::Task},
      {"convert_images", {req("paths", T::Texts), rec("options", "ImageOptions")}, Runs::TaskPool},
      {"media_duration", {req("path", T::Text)}, Runs::TaskPool},
      {"tools_download", {}, Runs::TaskPool},
      {"trim_video", {req("path", T::Text), req("start", T::Number), req("end", T::Number)}, Runs::TaskPool},
      {"wheel_cancel", {}, Runs::Task},
      {"wheel_click", {}, Runs::Task},
      {"wheel_drawn", {rec("looks", "WheelLook[]")}, Runs::Task},
      {"wheel_plan", {req("paths", T::Texts)}, Runs::Task},
      {"clip_clear", {}, Runs::Task},
      {"clip_copy", {req("id", T::Unsigned)}, Runs::Task},
      {"clip_delete", {req("id", T::Unsigned)}, Runs::Task},
      {"clip_list", {}, Runs::Task},
      {"clip_paste", {req("id", T::Unsigned)}, Runs::TaskThread},
      {"clip_stack_start", {req("ids", T::Unsigneds)}, Runs::Task},
      {"clip_transform", {req("id", T::Unsigned), req("action", T::Text), req("paste", T::Bool)}, Runs::TaskPool},
      {"gallery_drag", {req("source", T::Text), req("id", T::Unsigned)}, Runs::AtOnce},
      {"gallery_hide", {}, Runs::Task},
      {"gallery_open", {}, Runs::Task},
      {"saved_delete", {req("id", T::Unsigned)}, Runs::Task},
      {"saved_from_clip", {req("id", T::Unsigned)}, Runs::Task},
      {"saved_list", {}, Runs::Task},
      {"saved_note", {opt("id", T::Unsigned), req("name", T::Text), req("text", T::Text)}, Runs::Task},
      {"saved_paste", {req("id", T::Unsigned), req("paste", T::Bool)}, Runs::TaskThread},
      {"reminders_done", {req("id", T::Unsigned)}, Runs::Task},
      {"reminders_list", {}, Runs::Task},
      {"reminders_put", {opt("id", T::Unsigned), req("text", T::Text), req("due", T::Signed)}, Runs::Task},
      {"reminders_snooze", {req("id", T::Unsigned), req("minutes", T::Signed)}, Runs::Task},
      {"shortcuts_get", {}, Runs::Task},
      {"shortcuts_save", {rec("list", "Custom[]")}, Runs::Task},
      {"search_do", {req("action", T::Text), opt("path", T::Text)}, Runs::Task},
      {"search_drag", {req("path", T::Text)}, Runs::AtOnce},
      {"search_open", {}, Runs::Task},
      {"search_query", {req("query", T::Text), req("kind", T::Text)}, Runs::Task},
      {"search_rebuild", {}, Runs::Task},
      {"share_answer", {req("id", T::Text), req("accept", T::Bool), req("always", T::Bool)}, Runs::Task},
      {"share_device",
       {req("token", T::Text), opt("name", T::Text), opt("autoAccept", T::Bool), req("remove", T::Bool)},
       Runs::Task},
      {"share_enable", {req("on", T::Bool)}, Runs::Task},
      {"share_get", {}, Runs::Task},
      {"share_outbox_remove", {opt("id", T::Text)}, Runs::Task},
      {"share_send", {req("target", T::Text), req("paths", T::Texts), opt("text", T::Text)}, Runs::Task},
      {"update_check", {}, Runs::TaskPool},
      {"update_install", {}, Runs::TaskPool},
      {"update_status", {}, Runs::Task},
  };
}

}  // namespace

// Groups the row indices by name length, so "clip_list" (9 characters) goes into bucket 0 and
// "share_outbox_remove" (19) into bucket 10. Indices, unlike pointers, still fit when the table
// and its specs_ are copied together.
CommandTable::CommandTable() : specs_(all_commands()) {
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    const std::size_t len = specs_[i].name.size();
    // This must come before the subtraction below: the sizes are unsigned, so a length of 8 would
    // wrap round to a huge bucket index.
    if (len < kMinName || len > kMaxName) throw std::logic_error("command name length out of range");
    by_length_[len - kMinName].push_back(i);
  }
}

// Compares the name with just the rows of its own length, byte for byte and with regard to case.
// The pointer leads into specs_, which no method changes after construction, so it holds as long
// as the table does.
const CommandSpec* CommandTable::find(std::string_view name) const {
  const std::size_t len = name.size();
  // The same range check as in the constructor, but here a length outside it is an ordinary miss,
  // because the name comes from a caller.
  if (len < kMinName || len > kMaxName) return nullptr;
  for (std::size_t i : by_length_[len - kMinName]) {
    if (specs_[i].name == name) return &specs_[i];
  }
  return nullptr;
}

// The span is a view of the table's own rows in the order of all_commands, so it must not outlive
// the table.
std::span<const CommandSpec> CommandTable::specs() const { return specs_; }

// Attaching a second body to the same command replaces the first. The name is checked against the
// rows, so a misspelt one fails here rather than leaving its command unbuilt.
void CommandTable::attach(std::string_view name, Body body) {
  const CommandSpec* spec = find(name);
  if (!spec) throw std::logic_error("attach: unknown command " + std::string(name));
  bodies_.insert_or_assign(std::string(spec->name), std::move(body));
}

// The record name isn't checked against the rows. It must equal the text in the ArgSpec, "[]"
// included: a decoder for "Custom" would not be found for "Custom[]".
void CommandTable::attach_record(std::string_view record, RecordDecoder decoder) {
  records_.insert_or_assign(std::string(record), std::move(decoder));
}

// Null means that no body is attached, whether or not the name is a command. The pointer leads
// into a map node, so attaching bodies to other commands leaves it valid.
const Body* CommandTable::body(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

// Null sends decode_value to its plain check of the outer shape.
const RecordDecoder* CommandTable::record_decoder(std::string_view record) const {
  auto it = records_.find(record);
  return it == records_.end() ? nullptr : &it->second;
}

std::string not_built_text(std::string_view name) { return "Not built yet: " + std::string(name); }

}  // namespace ostl::common
