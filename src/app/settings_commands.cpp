#include "app/settings_commands.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "common/commands.hpp"
#include "common/services.hpp"
#include "core/process.hpp"
#include "core/store.hpp"
#include "core/threads.hpp"
#include "media/media.hpp"
#include "platform/services.hpp"
#include "search/search.hpp"
#include "shell/app.hpp"
#include "shell/states.hpp"
#include "shortcuts/shortcuts.hpp"

namespace ostl::app {

using namespace common;

namespace {

using OJson = nlohmann::ordered_json;


// Whether two hotkey texts name the same combination: parsed when both parse, else by text.
bool same_key(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto pa = platform::parse_hotkey(a);
  auto pb = platform::parse_hotkey(b);
  return pa && pb && *pa == *pb;
}

}  // namespace

namespace {

OJson choices_json(const Choices& choices) {
  OJson list = OJson::array();
  for (const auto& [value, label] : choices) list.push_back(OJson::array({value, label}));
  return list;
}

}  // namespace

namespace {

// Managed once the look at start has begun; `done` is shared with its thread, which never
// touches the App.
struct VideoToolsLook {
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

bool video_tools_ready(shell::App& app) {
  const std::filesystem::path tools = media::video_tools_dir(app);
  if (auto* look = app.states().try_get<VideoToolsLook>(); look && !look->with([](VideoToolsLook& l) {
        return l.done->load();
      })) {
    // The look holds the check until "ffmpeg -version" ends: meanwhile, whether there is one.
    std::error_code ec;
    return std::filesystem::symlink_status(tools / media::kFfmpegProgram, ec).type() !=
               std::filesystem::file_type::not_found ||
           core::find_on_path(std::string(media::kFfmpegProgram)).has_value();
  }
  // Remembered by the video tools; a look that starts "ffmpeg -version" happens only when the
  // tools may have changed.
  return media::video_tools_ready(tools);
}

void start_video_tools_look(shell::App& app) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  app.states().manage<VideoToolsLook>();
  app.states().get<VideoToolsLook>().with([&](VideoToolsLook& l) { l.done = done; });
  core::spawn_thread("tools-look", [tools = media::video_tools_dir(app), done] {
    // Done however the look ends, so later calls never keep the quick answer.
    struct Ended {
      std::shared_ptr<std::atomic<bool>> done;
      ~Ended() { done->store(true); }
    } ended{done};
    (void)media::video_tools_ready(tools);
  }).detach();
}

namespace {

std::string_view route_name(platform::KeyRoute r) {
  using R = platform::KeyRoute;
  switch (r) {
    case R::None: return "none";
    case R::Grab: return "grab";
    case R::Portal: return "portal";
    case R::Kde: return "kde";
    case R::Gnome: return "gnome";
    case R::ConfigLine: return "line";
  }
  return "none";
}

}  // namespace

OJson keys_json(shell::App& app, const Settings& current) {
  OJson out = OJson::object();
  auto& hotkeys = app.platform().hotkeys;
  OJson each = OJson::object();
  const std::pair<const char*, const std::string*> keys[] = {
      {"wheel", &current.wheel_key}, {"gallery", &current.gallery_key}, {"search", &current.search_key}};
  for (const auto& [name, text] : keys) {
    OJson k = OJson::object();
    platform::KeyBinding b;
    if (auto parsed = platform::parse_hotkey(*text); parsed && hotkeys) b = hotkeys->binding(*parsed);
    k["route"] = route_name(b.route);
    k["bound"] = b.bound;
    k["how"] = b.how;
    k["refusal"] = b.refusal;
    k["line"] = b.line;
    k["x11Windows"] = b.x11_windows;
    each[name] = std::move(k);
  }
  out["each"] = std::move(each);
  OJson desktop_switch = OJson::object();
  desktop_switch["offered"] = hotkeys && hotkeys->has_switch();
  desktop_switch["on"] = hotkeys && hotkeys->switched_on();
  out["desktopSwitch"] = std::move(desktop_switch);
  return out;
}

std::expected<void, std::string> keys_desktop_set(shell::App& app, bool on) {
  auto& hotkeys = app.platform().hotkeys;
  if (!hotkeys || !hotkeys->has_switch()) {
    return std::unexpected(std::string("This desktop has no keyboard settings Ostrolune can write to"));
  }
  return hotkeys->set_switch(on);
}

OJson settings_get(shell::App& app) {
  Settings current = settings_store(app).with([](Store& s) { return s.settings; });
  bool autostart = false;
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
  // Without a download address the tools come from the system's packages: nothing to fetch.
  out["videoToolsDownload"] = media::download_configured();
  // The built-in keys that are not held now (another program has one, or it was refused at
  // start), so the pages never advertise a key that does nothing.
  OJson unregistered = OJson::array();
  if (auto& hotkeys = app.platform().hotkeys) {
    const std::pair<const char*, const std::string*> keys[] = {
        {"wheel", &current.wheel_key}, {"gallery", &current.gallery_key}, {"search", &current.search_key}};
    for (const auto& [name, text] : keys) {
      auto parsed = platform::parse_hotkey(*text);
      if (!parsed || !hotkeys->is_registered(*parsed)) unregistered.push_back(name);
    }
  }
  out["unregistered"] = std::move(unregistered);
  // Where a copy's program can't always be known, the excluded programs are only those that can.
  out["excludedAppsScoped"] = app.platform().clipboard && app.platform().clipboard->some_copies_unnamed();
  out["keys"] = keys_json(app, current);
  return out;
}

SettingsNeighbours default_settings_neighbours() {
  SettingsNeighbours n;
  n.rebuild_index = [](shell::App& app) { search::search_rebuild_spawn(app); };
  n.apply_history_limit = [](shell::App& app, std::uint64_t limit) { clipboard::apply_history_limit(app, limit); };
  return n;
}

std::expected<void, std::string> settings_set(shell::App& app, const Settings& next,
                                              const SettingsNeighbours& neighbours) {
  // Texts of any size would be saved and kept in memory as they came.
  auto within = [](const std::vector<std::string>& texts, const SettingsBound& bound) -> std::expected<void, std::string> {
    if (texts.size() > bound.max_entries) return std::unexpected(std::string(bound.too_many));
    for (const auto& text : texts) {
      if (text.size() > bound.max_bytes) return std::unexpected(std::string(bound.too_long));
    }
    return {};
  };
  for (const std::string* key : {&next.wheel_key, &next.gallery_key, &next.search_key}) {
    if (auto ok = within({*key}, kKeyBound); !ok) return ok;
  }
  if (auto ok = within(next.excluded_apps, kProgramsBound); !ok) return ok;
  if (auto ok = within(next.search_folders, kFoldersBound); !ok) return ok;

  const Settings old = settings_store(app).with([](Store& s) { return s.settings; });

  // Clashes with custom shortcuts, by parsed combination.
  for (const std::string* key : {&next.wheel_key, &next.gallery_key, &next.search_key}) {
    auto parsed = platform::parse_hotkey(*key);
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
    auto store = settings_store(app).lock();
    if (same_key(next.wheel_key, next.gallery_key)) return std::unexpected(std::string(kSameWheelGalleryText));
    if (same_key(next.search_key, next.wheel_key) || same_key(next.search_key, next.gallery_key)) {
      return std::unexpected(std::string(kSearchOwnKeyText));
    }
    saved = normalise_settings(next);
    if (auto written = core::store::write_atomic(store->path, settings_file_bytes(saved)); !written) {
      return std::unexpected(written.error());
    }
    store->settings = saved;
  }

  // Global shortcuts: the old keys that changed are released, then the new ones registered in
  // order. The first refusal ends the command: later keys stay unregistered, the released old key
  // stays released (the hotkey handler follows the saved settings), and neither the index nor the
  // history is touched.
  if (auto& hotkeys = app.platform().hotkeys) {
    using shortcuts::BuiltinKey;
    struct Pair {
      const std::string* before;
      const std::string* after;
      BuiltinKey which;
    };
    const Pair pairs[] = {{&old.wheel_key, &saved.wheel_key, BuiltinKey::Wheel},
                          {&old.gallery_key, &saved.gallery_key, BuiltinKey::Gallery},
                          {&old.search_key, &saved.search_key, BuiltinKey::Search}};
    for (const auto& [before, after, which] : pairs) {
      if (*before == *after) continue;
      if (auto parsed = platform::parse_hotkey(*before)) (void)hotkeys->unregister_key(*parsed);
    }
    for (const auto& [before, after, which] : pairs) {
      auto parsed = platform::parse_hotkey(*after);
      if (!parsed) return std::unexpected(kKeyRefusedPrefix + parsed.error());
      if (hotkeys->is_registered(*parsed)) continue;
      if (auto done = hotkeys->register_key(*parsed, shortcuts::builtin_key_purpose(which)); !done) {
        return std::unexpected(kKeyRefusedPrefix + done.error());
      }
    }
  }

  if (old.search_folders != saved.search_folders && neighbours.rebuild_index) neighbours.rebuild_index(app);
  if (neighbours.apply_history_limit) neighbours.apply_history_limit(app, saved.history_limit);
  return {};
}

std::expected<void, std::string> autostart_set(shell::App& app, bool on) {
  auto& service = app.platform().autostart;
  if (!service) return std::unexpected(std::string("Starting with the system isn't available here."));
  return on ? service->enable() : service->disable();
}

void register_settings_commands(CommandTable& table) {
  table.attach_record("Settings", [](const Json& v) -> std::expected<Json, std::string> {
    auto s = settings_from_json(v);
    if (!s) return std::unexpected(s.error());
    return settings_to_json(*s);
  });
  table.attach("settings_get", [](const Args&, Context& ctx) -> Answer { return settings_get(ctx.app); });
  table.attach("settings_set", [](const Args& args, Context& ctx) -> Answer {
    auto next = settings_from_json(args.record("settings"));
    if (!next) return std::unexpected(next.error());
    auto done = settings_set(ctx.app, *next, default_settings_neighbours());
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  });
  table.attach("keys_desktop_set", [](const Args& args, Context& ctx) -> Answer {
    auto done = keys_desktop_set(ctx.app, args.flag("on"));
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
