/*
 * Keeps a capped list of entries, newest first, in the app's shared Activity state and as a JSON
 * array on disk. load_activity builds that state from the file; the other functions taking the app
 * look it up and touch it under its lock. Adding an entry rewrites the whole file, and clearing
 * removes it. Without a registered state, adding and clearing change nothing and listing answers
 * an empty array.
 */
#include "runner/activity.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/store.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;
using core::Json;

namespace {

// All four keys are checked before the first lookup, because operator[] on a const JSON object
// must not be given a missing key. Extra keys are ignored.
std::expected<Entry, std::string> entry_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(std::string("an entry is not an object"));
  for (const char* key : {"title", "message", "files", "time"}) {
    if (!v.contains(key)) return std::unexpected(fmt::format("an entry lacks \"{}\"", key));
  }
  const Json& title = v["title"];
  const Json& message = v["message"];
  const Json& files = v["files"];
  if (!title.is_string() || !message.is_string() || !files.is_array()) {
    return std::unexpected(std::string("an entry has a value of the wrong type"));
  }
  Entry e;
  e.title = title.get<std::string>();
  e.message = message.get<std::string>();
  for (const Json& f : files) {
    if (!f.is_string()) return std::unexpected(std::string("an entry's files are not all text"));
    e.files.push_back(f.get<std::string>());
  }
  auto time = core::as_unsigned(v["time"]);
  if (!time) return std::unexpected("an entry's time: " + time.error());
  // The value arrives unsigned but is kept signed: 9223372036854775807 still passes, one more is
  // refused instead of turning negative in the cast.
  if (*time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(std::string("an entry's time is out of range"));
  }
  e.time = static_cast<std::int64_t>(*time);
  return e;
}

// All or nothing: the first bad entry rejects the whole text. An empty array is a valid, empty
// list.
std::expected<std::vector<Entry>, std::string> entries_from_text(std::string_view text) {
  auto parsed = core::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(std::string("the top level is not an array"));
  std::vector<Entry> out;
  out.reserve(parsed->size());
  for (const Json& v : *parsed) {
    auto e = entry_from_json(v);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

Json entry_to_json(const Entry& e) {
  Json files = Json::array();
  for (const auto& f : e.files) files.push_back(f);
  Json j = Json::object();
  j["title"] = e.title;
  j["message"] = e.message;
  j["files"] = std::move(files);
  // Written unsigned because the reader takes it through as_unsigned; a negative time becomes 0,
  // so it can be read back.
  j["time"] = static_cast<std::uint64_t>(e.time < 0 ? 0 : e.time);
  return j;
}

Json entries_to_json(const std::vector<Entry>& entries) {
  Json arr = Json::array();
  for (const auto& e : entries) arr.push_back(entry_to_json(e));
  return arr;
}

// Follows links, so a dangling link counts as missing, as does a path whose status can't be read.
bool path_exists(const std::string& p) {
  std::error_code ec;
  auto st = fs::status(core::path_from_utf8(p), ec);
  return !ec && fs::exists(st);
}

}  // namespace

std::string activity_json(const std::vector<Entry>& entries) {
  return core::dump_compact(entries_to_json(entries));
}

// Answers a usable state in every case, with the path set first because later additions write
// there. A read that succeeds without a value gives an empty list and no log line.
Activity load_activity(const fs::path& file) {
  Activity a;
  a.path = file;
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
  // The copy must be tried now: the next add_activity overwrites the file with the new list.
  bool kept = core::store::keep_bad_copy(file);
  core::log_line_to(file.parent_path(),
                    fmt::format("{} could not be read ({}); starting with an empty activity list{}",
                                core::path_to_utf8(file.filename()), problem, kept ? ", the file is kept as .bad" : ""));
  return a;
}

// Any time the caller put in the entry is replaced by the app's clock.
void add_activity(shell::App& app, Entry entry) {
  auto* state = app.states().try_get<Activity>();
  if (!state) return;
  std::int64_t now = app.clock().now_unix();
  entry.time = now < 0 ? 0 : now;
  {
    // The lock ends with this block, before the event goes out, so whoever reacts to it can list
    // the entries.
    auto locked = state->lock();
    auto& entries = locked->entries;
    entries.insert(entries.begin(), std::move(entry));
    // New entries go in at the front, so cutting the tail drops the oldest.
    if (entries.size() > kActivityLimit) entries.resize(kActivityLimit);
    // A failed write keeps the entry in memory; the next addition writes the whole list again.
    (void)core::store::write_atomic(locked->path, activity_json(entries));
  }
  app.emit_to("main", "activity-changed", Json(nullptr));
}

// Vanished files are dropped from the copy only; the stored entry keeps their paths, and a file
// that returns is listed again. An entry with no files left still appears.
shell::Answer activity_list_body(shell::App& app) {
  auto* state = app.states().try_get<Activity>();
  if (!state) return Json::array();
  std::vector<Entry> copy;
  {
    auto locked = state->lock();
    copy = locked->entries;
    for (auto& e : copy) std::erase_if(e.files, [](const std::string& p) { return !path_exists(p); });
  }
  return entries_to_json(copy);
}

// The file is removed under the same lock, so no addition can write it between the two steps.
shell::Answer activity_clear_body(shell::App& app) {
  if (auto* state = app.states().try_get<Activity>()) {
    auto locked = state->lock();
    locked->entries.clear();
    std::error_code ec;
    fs::remove(locked->path, ec);
  }
  return Json(nullptr);
}

}  // namespace ostl::runner
