/*
 * Holds the list of finished runs in memory and mirrors it in a JSON file. load_activity builds
 * the state once, and after that adding and clearing change memory and file together under one
 * lock, while listing answers from a copy. One field table serves both reading and writing, so the
 * two agree on the format.
 */
#include "runner/activity.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/stores.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/store.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;
using core::Json;

namespace {

// The time is stored unsigned: a clock before 1970 writes 0, and a stored time must fit the
// signed seconds of Entry.
common::Field<Entry> time_field() {
  // The clamp has to come before the cast: -5 cast to unsigned would be 18446744073709551611,
  // which the reader below refuses, and with it the whole file.
  return common::Field<Entry>{
      "time",
      [](const Entry& e, Json& j) { j["time"] = static_cast<std::uint64_t>(e.time < 0 ? 0 : e.time); },
      [](common::Fields& f, Entry& e) {
        std::uint64_t time = 0;
        f.uint("time", time, true);
        // A missing key or a wrong type has already been recorded as a failure, so the entry's
        // time is left alone.
        if (!f.ok()) return;
        if (time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return f.fail("`time` is out of range");
        }
        e.time = static_cast<std::int64_t>(time);
      }};
}

// The order of the fields is the order of the keys in the store, so moving one changes the written
// text.
const common::FieldTable<Entry>& entry_fields() {
  using common::Need;
  static const common::FieldTable<Entry> table{
      common::field("title", &Entry::title, Need::Required),
      common::field("message", &Entry::message, Need::Required),
      common::field("files", &Entry::files, Need::Required),
      time_field(),
  };
  return table;
}

std::expected<std::vector<Entry>, std::string> entries_from_text(std::string_view text) {
  auto parsed = core::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  return common::decode_list<Entry>(*parsed, [](const Json& v) { return common::decode_record(v, entry_fields()); });
}

Json entries_to_json(const std::vector<Entry>& entries) {
  Json arr = Json::array();
  for (const auto& e : entries) arr.push_back(common::encode_record(e, entry_fields()));
  return arr;
}

// Takes the error_code form so that a bad path can't throw. A path whose status can't be read
// counts as gone, as does a link whose target is missing.
bool path_exists(const std::string& p) {
  std::error_code ec;
  auto st = fs::status(core::path_from_utf8(p), ec);
  return !ec && fs::exists(st);
}

}  // namespace

std::string activity_json(const std::vector<Entry>& entries) {
  return core::dump_compact(entries_to_json(entries));
}

Activity load_activity(const fs::path& file) {
  Activity a;
  a.path = file;
  // Three outcomes are told apart: an error, no value for a missing file, and the text. A missing
  // file returns at once, without a copy or a log line.
  auto read = core::store::read_file(file);
  std::string problem;
  if (!read) {
    problem = read.error();
  } else if (!read->has_value()) {
    return a;
  } else {
    auto entries = entries_from_text(**read);
    if (entries) {
      a.entries = std::move(*entries);
      return a;
    }
    problem = entries.error();
  }
  // The copy is made now because the next addition replaces the store and would take the unread
  // content with it.
  bool kept = core::store::keep_bad_copy(file);
  core::log_line_to(file.parent_path(),
                    fmt::format("{} could not be read ({}); starting with an empty activity list{}",
                                core::path_to_utf8(file.filename()), problem, kept ? ", the file is kept as .bad" : ""));
  return a;
}

void add_activity(shell::App& app, Entry entry) {
  auto* state = app.states().try_get<Activity>();
  if (!state) return;
  std::int64_t now = app.clock().now_unix();
  // Whatever time the caller set is overwritten.
  entry.time = now < 0 ? 0 : now;
  {
    auto locked = state->lock();
    auto& entries = locked->entries;
    entries.insert(entries.begin(), std::move(entry));
    // The newest is in front, so shortening drops the oldest. A loaded list of 100 stays that long
    // until here, where 101 become 60.
    if (entries.size() > kActivityLimit) entries.resize(kActivityLimit);
    // A failed write keeps the entry in memory; the next addition writes the whole list again.
    (void)core::store::write_atomic(locked->path, activity_json(entries));
  }
  app.emit_to("main", "activity-changed", Json(nullptr));
}

shell::Answer activity_list_body(shell::App& app) {
  auto* state = app.states().try_get<Activity>();
  if (!state) return Json::array();
  std::vector<Entry> copy;
  {
    auto locked = state->lock();
    copy = locked->entries;
    // Works on the copy, so the stored entry keeps its paths and a file that comes back is listed
    // again.
    for (auto& e : copy) std::erase_if(e.files, [](const std::string& p) { return !path_exists(p); });
  }
  return entries_to_json(copy);
}

shell::Answer activity_clear_body(shell::App& app) {
  if (auto* state = app.states().try_get<Activity>()) {
    // Held over the removal too, so that an addition can't write the file in between and have it
    // deleted.
    auto locked = state->lock();
    locked->entries.clear();
    std::error_code ec;
    fs::remove(locked->path, ec);
  }
  return Json(nullptr);
}

}  // namespace ostl::runner
