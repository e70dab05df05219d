#include "app/setup.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "common/services.hpp"
#include "common/settings.hpp"
#include "common/stores.hpp"
#include "app/key_words.hpp"
#include "app/register.hpp"
#include "app/settings_commands.hpp"
#include "app/tray.hpp"
#include "app/welcome.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "media/media.hpp"
#include "platform/services.hpp"
#include "runner/activity.hpp"
#include "runner/runner.hpp"
#include "runner/savings.hpp"
#include "search/search.hpp"
#include "share/outbox.hpp"
#include "share/server.hpp"
#include "share/share.hpp"
#include "shell/app.hpp"
#include "shortcuts/reminders.hpp"
#include "shortcuts/shortcuts.hpp"
#include "updates/updates.hpp"
#include "wheel/wheel.hpp"

namespace ostl::app {

using namespace common;

namespace {

namespace fs = std::filesystem;

constexpr const char* kShareListenFlag = "--share-listen=";

// The text up to the next line feed, less one carriage return before it; advances `rest`.
std::string_view take_line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The folder holds the user's settings, history and logs: it is made the user's alone, as is
// everything in it from earlier runs, and the temporaries of runs that were killed go.
void prepare_app_data(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const auto kPrivate = fs::perms::group_all | fs::perms::others_all;
  fs::permissions(dir, kPrivate, fs::perm_options::remove, ec);
  (void)core::files::remove_stale_temporaries(dir, true);
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_symlink(kind)) continue;
    if ((it->status(kind).permissions() & kPrivate) != fs::perms::none) {
      std::error_code chmod;
      fs::permissions(it->path(), kPrivate, fs::perm_options::remove, chmod);
    }
    if (it->is_directory(kind)) (void)core::files::remove_stale_temporaries(it->path(), true);
  }
}

// The threads the set-up starts itself are unnamed and never joined.
void start_detached(std::function<void()> fn) { core::spawn_thread("", std::move(fn)).detach(); }

}  // namespace

UpdateMarker parse_update_marker(std::string_view text) {
  UpdateMarker m;
  std::string_view rest = text;
  const bool has_second = text.find('\n') != std::string_view::npos;
  m.hidden = take_line(rest) == "hidden";
  if (has_second) m.old_version = std::string(core::text::trim(take_line(rest)));
  return m;
}

std::optional<UpdateMarker> consume_update_marker(const fs::path& folder) {
  const fs::path file = folder / updates::kUpdatedFile;
  StoreText text = read_store_text(file, true);
  if (text.status != StoreStatus::Read) return std::nullopt;
  std::error_code ec;
  fs::remove(file, ec);
  return parse_update_marker(text.bytes);
}

bool main_window_hidden(const std::optional<UpdateMarker>& marker, const std::vector<std::string>& args,
                        bool show_window_on_start, bool welcomed_marker) {
  bool wish = false;
  if (marker) {
    wish = marker->hidden;
  } else {
    // A start that runs a key's word leaves the window in front where it is.
    wish = std::find(args.begin(), args.end(), kHiddenArgument) != args.end() || key_word_in(args) ||
           !show_window_on_start;
  }
  return wish && welcomed_marker;
}

std::expected<void, std::string> register_keys(shell::App& app) {
  auto [wheel_key, gallery_key] = shortcuts::wheel_and_gallery_keys(app);
  auto paste = platform::parse_hotkey(clipboard::kPasteStackKey);
  if (!paste) return std::unexpected(paste.error());
  auto& hotkeys = app.platform().hotkeys;
  if (!hotkeys) return std::unexpected(std::string("The global shortcut service isn't available"));
  install_key_gate(app, *paste);
  hotkeys->set_handler([&app](const platform::Hotkey& key, platform::KeyState state) {
    deliver_key(app, key, state, KeySource::Service);
  });
  const std::string search_key = shortcuts::search_key_setting(app);

  using shortcuts::BuiltinKey;
  const std::pair<const std::string&, BuiltinKey> builtins[] = {
      {wheel_key, BuiltinKey::Wheel}, {gallery_key, BuiltinKey::Gallery}, {search_key, BuiltinKey::Search}};
  std::vector<std::string> failed;
  for (const auto& [text, which] : builtins) {
    auto key = platform::parse_hotkey(text);
    auto done = key ? hotkeys->register_key(*key, shortcuts::builtin_key_purpose(which))
                    : std::expected<void, std::string>(std::unexpected(key.error()));
    if (!done) {
      log_line(app, "couldn't register " + text + ": " + done.error());
      failed.push_back(shortcuts::key_display_text(text));
    }
  }
  if (!failed.empty()) {
    start_detached([&app, failed] { shortcuts::notify_shortcut_taken(app, failed); });
  }

  for (const auto& custom : shortcuts::custom_list(app)) {
    auto key = platform::parse_hotkey(custom.keys);
    if (!key || hotkeys->is_registered(*key)) continue;
    (void)hotkeys->register_key(*key, shortcuts::custom_key_purpose(custom));
  }
  return {};
}

std::expected<void, std::string> setup(shell::App& app) {
  const std::string& version = app.context().version;
  // What the runs hand their work on to.
  register_engines(app);
  // The data folder, private and free of leftovers, and the crash log in it.
  auto resolved = app.app_data_dir();
  if (resolved) prepare_app_data(*resolved);
  if (resolved) core::install_crash_hook(version, *resolved / "crash.log");
  log_line(app, "starting v" + version);
  if (!resolved) return std::unexpected(resolved.error());
  const fs::path dir = *resolved;
  const StoreLog log = [&app](std::string_view line) { log_line(app, line); };
  auto& states = app.states();

  try {
    // The settings, and the update state the tray reads.
    Settings settings = read_settings_file(dir / "settings.json", log);
    states.manage<updates::Updates>(version, updates::has_update_feed(app.context().updater.endpoints));

    // The marker an update leaves: logged, and the user told once the version has changed.
    const auto marker = consume_update_marker(dir);
    if (marker) {
      if (marker->old_version != version) {
        log_line(app, "updated from " + marker->old_version + " to " + version);
        start_detached([&app, version] { updates::announce_updated(app, version); });
      } else {
        log_line(app, "the update didn't take, still on the same version");
      }
    }

    // The main window shown or kept hidden as the marker, the arguments and the settings say.
    const bool hidden = main_window_hidden(marker, app.args(), settings.show_window_on_start, welcomed(dir));
    if (shell::Window* main = app.window("main")) (void)(hidden ? main->hide() : main->show());

    // The stores of the settings, the activity, the savings and the clipboard history.
    const std::uint64_t history_limit = settings.history_limit;
    states.manage<Store>(Store{dir / "settings.json", std::move(settings)});
    states.manage<runner::Activity>(runner::load_activity(dir / runner::kActivityFile));
    states.manage<runner::Savings>(runner::load_savings(dir / runner::kSavingsFile, app.clock().now_unix()));
    clipboard::load_clipboard(app, dir, history_limit, log);

    // The reminders and their thread.
    states.manage<shortcuts::Reminders>(shortcuts::load_reminders(dir / shortcuts::kRemindersFile, log));
    shortcuts::start_reminder_thread(app);

    // Sharing: a server that can't start is not reported and `enabled` stays.
    states.manage<share::Share>(share::load_share(dir / share::kShareFile, app.clock().now_unix(), app.platform().data_protection.get(), log));
    // A test run moves the server with --share-listen=<IPv4 address>:<port> (to loopback).
    for (const std::string& arg : app.args()) {
      if (!arg.starts_with(kShareListenFlag)) continue;
      const std::string_view at = std::string_view(arg).substr(std::string_view(kShareListenFlag).size());
      states.get<share::Share>().with([&](share::Share& s) { share::listen_at(s.config, at); });
    }
    if (states.get<share::Share>().with([](share::Share& s) { return s.enabled; })) {
      (void)share::share_server_start(app);
    }

    // The shortcuts, the search index and its thread, the clipboard watcher.
    states.manage<shortcuts::Shortcuts>(shortcuts::load_shortcuts(dir / shortcuts::kShortcutsFile, log));
    search::load_index(app, dir);
    search::start_search_thread(app);
    clipboard::start_clipboard_watcher(app);

    // The global keys: one another program holds is logged and named in a notice; no key service
    // ends the set-up.
    if (auto keys = register_keys(app); !keys) return keys;

    // The drag watcher, the tray and the update timer.
    wheel::start_drag_watcher(app);
    if (auto tray = build_tray(app); !tray) return tray;
    updates::spawn_update_timer(app);
    start_video_tools_look(app);
  } catch (const std::system_error& e) {
    // A thread the set-up starts itself could not be created.
    return std::unexpected(std::string("a background thread could not be started: ") + e.what());
  }

  log_line(app, "started");
  return {};
}

}  // namespace ostl::app
