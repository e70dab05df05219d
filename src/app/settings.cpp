/*
 * Keeps the settings record: its defaults, its JSON form, its clean-up and the commands that read
 * and change it. JSON is decoded over the defaults, whether it comes from the file or from a
 * command. Saving checks the keys for clashes, normalises the record, writes the file, replaces
 * the copy in the Store, and only then moves the global hotkeys and runs the neighbours. The Store
 * sits in the app's states behind a lock, which is held for the write and the replacement but not
 * for the hotkeys or the neighbours.
 */
#include "app/settings.hpp"

#include <chrono>
#include <future>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/services.hpp"
#include "clipboard/clipboard.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "platform/services.hpp"
#include "search/search.hpp"
#include "shell/app.hpp"
#include "shortcuts/shortcuts.hpp"
#include "media/media.hpp"

namespace ostl::app {

namespace {

using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// video_tools_ready waits one second longer than this, 11 seconds in all.
constexpr std::chrono::seconds kFfmpegProbeLimit{10};

// Returns an owned copy, so the result doesn't depend on the repaired temporary.
std::string trim_unicode_space(std::string_view s) {
  return std::string(core::text::trim_white(core::text::repair_utf8(s)));
}

// Whether two hotkey texts name the same combination: parsed when both parse, else by text.
bool same_key(std::string_view a, std::string_view b) {
  // Equal texts match even when neither parses.
  if (a == b) return true;
  auto pa = platform::parse_hotkey(a);
  auto pb = platform::parse_hotkey(b);
  return pa && pb && *pa == *pb;
}

}  // namespace

// Also the base that settings_from_json decodes over, so a change here reaches every settings file
// that lacks the key. The program names are written as normalise_excluded_apps would leave them:
// lower case, without ".exe".
Settings settings_default() {
  Settings s;
  s.wheel_key = "alt+q";
  s.gallery_key = "alt+v";
  s.record_clipboard = true;
  s.history_limit = 300;
  s.excluded_apps = {"keepass", "keepassxc", "1password", "bitwarden", "lastpass", "dashlane", "enpass"};
  s.show_window_on_start = true;
  s.save_copies = true;
  s.search_key = "alt+Space";
  s.search_folders = {};
  return s;
}

namespace {

// Every key optional: a missing one keeps its default.
const FieldTable<Settings>& settings_fields() {
  // Built once, on first use. The names are the file's format: after a rename, the value stored
  // under the old name is no longer read and the default takes its place.
  static const FieldTable<Settings> table{
      field("wheelKey", &Settings::wheel_key),
      field("galleryKey", &Settings::gallery_key),
      field("recordClipboard", &Settings::record_clipboard),
      field("historyLimit", &Settings::history_limit),
      field("excludedApps", &Settings::excluded_apps),
      field("showWindowOnStart", &Settings::show_window_on_start),
      field("saveCopies", &Settings::save_copies),
      field("searchKey", &Settings::search_key),
      field("searchFolders", &Settings::search_folders),
  };
  return table;
}

}  // namespace

OJson settings_to_json(const Settings& s) { return encode_record(s, settings_fields()); }

std::string settings_file_bytes(const Settings& s) { return core::dump_pretty(settings_to_json(s)); }

// Starts from the defaults, not from the settings in force. Nothing is clamped here: a
// historyLimit of 5 stays 5.
std::expected<Settings, std::string> settings_from_json(const OJson& v) {
  return decode_record(v, settings_fields(), settings_default());
}

// Keeps the order and any duplicates. " Foo.Exe " is trimmed and lower-cased to "foo.exe", then
// cut to "foo"; "BAR.exe.EXE" loses both suffixes and becomes "bar".
std::vector<std::string> normalise_excluded_apps(const std::vector<std::string>& apps) {
  std::vector<std::string> out;
  out.reserve(apps.size());
  for (const auto& app : apps) {
    // Lower-casing first makes "Foo.Exe" lose its suffix as well.
    std::string name = core::text::to_lower(trim_unicode_space(app));
    while (name.ends_with(".exe")) name.resize(name.size() - 4);
    // Blank entries end here, and so does a bare ".exe", which the loop above cuts to nothing.
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

// The form that gets saved. Only this step brings the history limit into range.
Settings normalise_settings(Settings s) {
  s.history_limit = std::clamp(s.history_limit, kHistoryLimitMin, kHistoryLimitMax);
  s.excluded_apps = normalise_excluded_apps(s.excluded_apps);
  return s;
}

// When no record can be loaded, the defaults stand in for it. The history limit is taken as the
// file has it, even out of range, until the next save clamps it.
Settings read_settings_file(const fs::path& file, const StoreLog& log) {
  auto loaded = load_json_store<Settings>(file, false, settings_from_json, log);
  Settings s = loaded.value ? std::move(*loaded.value) : settings_default();
  s.excluded_apps = normalise_excluded_apps(s.excluded_apps);
  return s;
}

// The Store has to be managed in the app's states before this is called.
shell::Guarded<Store>& settings_store(shell::App& app) { return app.states().get<Store>(); }

// Pairs of hotkey text and label, with the default key first. These are suggestions for the page:
// settings_set doesn't compare a key with the list.
const Choices& wheel_key_choices() {
  static const Choices c{{"alt+q", "Alt + Q"},
                         {"alt+z", "Alt + Z"},
                         {"ctrl+alt+q", "Ctrl + Alt + Q"},
                         {"ctrl+shift+q", "Ctrl + Shift + Q"},
                         {"alt+Backquote", "Alt + ` (left of 1)"}};
  return c;
}
// "alt+Backquote" is offered for the wheel as well; choosing it for both is refused by
// settings_set.
const Choices& gallery_key_choices() {
  static const Choices c{{"alt+v", "Alt + V"},
                         {"alt+c", "Alt + C"},
                         {"ctrl+alt+v", "Ctrl + Alt + V"},
                         {"ctrl+shift+space", "Ctrl + Shift + Space"},
                         {"alt+Backquote", "Alt + ` (left of 1)"}};
  return c;
}
// The value and its label can differ in spelling: "ctrl+shift+KeyF" is shown as "Ctrl + Shift +
// F".
const Choices& search_key_choices() {
  static const Choices c{{"alt+Space", "Alt + Space"},
                         {"ctrl+alt+Space", "Ctrl + Alt + Space"},
                         {"ctrl+shift+KeyF", "Ctrl + Shift + F"},
                         {"alt+KeyF", "Alt + F"}};
  return c;
}

namespace {

// Gives a list of two-element arrays in the order of the choices, such as ["alt+q","Alt + Q"].
OJson choices_json(const Choices& choices) {
  OJson list = OJson::array();
  for (const auto& [value, label] : choices) list.push_back(OJson::array({value, label}));
  return list;
}

}  // namespace

// False means either that the tools weren't found or that the check didn't finish in time.
bool video_tools_ready(shell::App& app) {
  // The check may start "ffmpeg -version", so it runs on the blocking pool, never a worker.
  auto probe = app.runtime().run_blocking([tools = media::video_tools_dir(app)] { return media::video_tools_present(tools); });
  // The child is killed at the limit; the extra second covers its start and the pool's queue.
  if (probe.wait_for(kFfmpegProbeLimit + std::chrono::seconds(1)) != std::future_status::ready) return false;
  return probe.get();
}

OJson settings_get(shell::App& app) {
  // Copied out so that the lock is free again before the slower questions below, the video tools
  // check above all.
  Settings current = settings_store(app).with([](Store& s) { return s.settings; });
  bool autostart = false;
  // No autostart service, or one that answers with an error, counts as off.
  if (auto& service = app.platform().autostart) {
    auto enabled = service->is_enabled();
    autostart = enabled && *enabled;
  }
  OJson out = OJson::object();
  out["settings"] = settings_to_json(current);
  out["wheelKeys"] = choices_json(wheel_key_choices());
  out["galleryKeys"] = choices_json(gallery_key_choices());
  out["searchKeys"] = choices_json(search_key_choices());
  out["startWithWindows"] = autostart;
  out["videoToolsReady"] = video_tools_ready(app);
  return out;
}

// settings_set tests each function before calling it, so a caller may leave one empty.
SettingsNeighbours default_settings_neighbours() {
  SettingsNeighbours n;
  n.rebuild_index = [](shell::App& app) { search::search_rebuild_spawn(app); };
  n.apply_history_limit = [](shell::App& app, std::uint64_t limit) { clipboard::apply_history_limit(app, limit); };
  return n;
}

// An error returned before the write leaves everything as it was. A refused hotkey is found after
// the record has been saved, so that error arrives with the new settings in force and the
// neighbours already run.
std::expected<void, std::string> settings_set(shell::App& app, const Settings& next,
                                              const SettingsNeighbours& neighbours) {
  // Kept because the store is overwritten below, while the hotkeys and the folder comparison still
  // need the previous values.
  const Settings old = settings_store(app).with([](Store& s) { return s.settings; });

  // Clashes with custom shortcuts, by parsed combination.
  for (const std::string* key : {&next.wheel_key, &next.gallery_key, &next.search_key}) {
    auto parsed = platform::parse_hotkey(*key);
    // A key that doesn't parse can't match a parsed combination; it is turned down later, when it
    // should be registered.
    if (!parsed) continue;
    const auto customs = shortcuts::custom_list(app);
    for (const auto& custom : customs) {
      auto theirs = platform::parse_hotkey(custom.keys);
      if (theirs && *theirs == *parsed) {
        return std::unexpected(shortcuts::key_display_text(*key) + " is already your shortcut for \"" +
                               custom.label + "\"");
      }
    }
  }

  Settings saved;
  {
    // Held from the comparisons to the replacement, so that two saves can't interleave and leave
    // the file and the memory with different records.
    auto store = settings_store(app).lock();
    if (same_key(next.wheel_key, next.gallery_key)) return std::unexpected(std::string(kSameWheelGalleryText));
    if (same_key(next.search_key, next.wheel_key) || same_key(next.search_key, next.gallery_key)) {
      return std::unexpected(std::string(kSearchOwnKeyText));
    }
    saved = normalise_settings(next);
    // The file goes first: if it can't be written, the record in memory stays the old one.
    if (auto written = core::store::write_atomic(store->path, settings_file_bytes(saved)); !written) {
      return std::unexpected(written.error());
    }
    store->settings = saved;
  }

  // Global shortcuts. A refused key puts the old one back and the others still go on.
  std::optional<std::string> refused;
  if (auto& hotkeys = app.platform().hotkeys) {
    const std::pair<const std::string*, const std::string*> pairs[] = {
        {&old.wheel_key, &saved.wheel_key}, {&old.gallery_key, &saved.gallery_key}, {&old.search_key, &saved.search_key}};
    // All changed keys are released before any is registered, so that two keys can trade places.
    // Swapping alt+q and alt+v in a single pass would find alt+v still held and skip it, then
    // release it for the other key, leaving it unregistered.
    for (const auto& [before, after] : pairs) {
      if (*before == *after) continue;
      if (auto parsed = platform::parse_hotkey(*before)) (void)hotkeys->unregister_key(*parsed);
    }
    // Unchanged keys go through here too: one that is held is skipped, one that isn't gets another
    // try.
    for (const auto& [before, after] : pairs) {
      auto parsed = platform::parse_hotkey(*after);
      std::expected<void, std::string> done;
      if (!parsed) {
        done = std::unexpected(parsed.error());
      } else if (hotkeys->is_registered(*parsed)) {
        continue;
      } else {
        done = hotkeys->register_key(*parsed);
      }
      if (done) continue;
      // Only the first refusal is reported.
      if (!refused) refused = done.error();
      if (auto back = platform::parse_hotkey(*before); back && !hotkeys->is_registered(*back)) {
        (void)hotkeys->register_key(*back);
      }
    }
  }

  // The lists are compared in order, so the same folders rearranged also start a rebuild.
  if (old.search_folders != saved.search_folders && neighbours.rebuild_index) neighbours.rebuild_index(app);
  // Runs on every save, changed limit or not, with the clamped value.
  if (neighbours.apply_history_limit) neighbours.apply_history_limit(app, saved.history_limit);
  if (refused) return std::unexpected(kKeyRefusedPrefix + *refused);
  return {};
}

std::expected<void, std::string> autostart_set(shell::App& app, bool on) {
  auto& service = app.platform().autostart;
  if (!service) return std::unexpected(std::string("Starting with the system isn't available here."));
  return on ? service->enable() : service->disable();
}

void register_settings_commands(CommandTable& table) {
  // Decoding and encoding again gives the body a full record: missing keys are filled with
  // defaults and unknown ones dropped.
  table.attach_record("Settings", [](const Json& v) -> std::expected<Json, std::string> {
    auto s = settings_from_json(v);
    if (!s) return std::unexpected(s.error());
    return settings_to_json(*s);
  });
  table.attach("settings_get", [](const Args&, Context& ctx) -> Answer { return settings_get(ctx.app); });
  // A key the caller leaves out goes back to its default rather than keeping its current value, so
  // callers should send the whole record.
  table.attach("settings_set", [](const Args& args, Context& ctx) -> Answer {
    auto next = settings_from_json(args.record("settings"));
    if (!next) return std::unexpected(next.error());
    auto done = settings_set(ctx.app, *next, default_settings_neighbours());
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  });
  table.attach("autostart_set", [](const Args& args, Context& ctx) -> Answer {
    auto done = autostart_set(ctx.app, args.flag("on"));
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  });
}

}  // namespace ostl::app
