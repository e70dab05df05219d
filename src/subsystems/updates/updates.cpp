/*
 * Finds, downloads and installs newer versions of the program, and tells the tray and the main
 * window how far it has got. A check raises `checking`, runs the updater without holding a lock,
 * stores the package as pending and then sets `ready`. An install takes the pending package,
 * writes a marker file and hands over to the updater, whose success normally ends in a restart.
 * The tray item, the commands and the timer thread all go through the same two functions, so the
 * inner locks of Updates decide who may start. Updates must be managed by the app before any of
 * this is called.
 */
#include "updates/updates.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/app_thread.hpp"
#include "common/commands.hpp"
#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/threads.hpp"
#include "platform/idle.hpp"
#include "platform/services.hpp"
#include "platform/tray.hpp"
#include "platform/words.hpp"
#include "runner/runner.hpp"
#include "shell/app.hpp"
#include "shell/host.hpp"

namespace ostl::updates {

namespace fs = std::filesystem;

namespace {
using OJson = nlohmann::ordered_json;
// An unset value becomes JSON null, so its key is still present in the status.
OJson opt(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

constexpr const char* kCheckFailedStatus = "Couldn't check for updates. Are you online?";
constexpr const char* kCheckFailedAnswer = "Couldn't check for updates right now. Are you online?";
constexpr const char* kNewest = "You have the newest version.";
constexpr const char* kInstallFailed = "The update didn't install. Ostrolune will try again later.";

// Works on a copy of the status, after its lock is released. The tray text is set by a task posted
// to the main thread; that task holds the bare tray pointer, so the tray must still exist when it
// runs.
void publish(shell::App& app, Updates& u, const UpdateStatus& copy) {
  if (auto item = u.menu_item(); item && item->tray) {
    app.post_main([item = *item, text = menu_item_text(copy)] { item.tray->set_item_text(item.id, text); });
  }
  app.emit_to("main", "update-status", status_to_json(copy));
}
}  // namespace

OJson status_to_json(const UpdateStatus& s) {
  OJson j = OJson::object();
  j["current"] = s.current;
  j["checking"] = s.checking;
  j["ready"] = opt(s.ready);
  j["notes"] = opt(s.notes);
  j["checkedAt"] = s.checked_at;
  j["error"] = opt(s.error);
  j["feed"] = s.feed;
  return j;
}

std::string no_feed_text() {
  return "Updates come with " + std::string(platform::platform_word(platform::Word::AppStore)) + ".";
}

// The order of the tests matters: a ready update wins over a running check, and both win over the
// text for a build without a feed. With `ready` at 0.3.0 the text is "Restart to update (0.3.0)".
std::string menu_item_text(const UpdateStatus& s) {
  if (s.ready) return "Restart to update (" + *s.ready + ")";
  if (s.checking) return kCheckingText;
  if (!s.feed) return no_feed_text();
  return kCheckText;
}

Updates::Updates(std::string current_version, bool feed) {
  status_.current = std::move(current_version);
  status_.feed = feed;
}

// One real address among placeholders is enough; an empty list is no feed.
bool has_update_feed(const std::vector<std::string>& endpoints) {
  return std::ranges::any_of(endpoints, [](const std::string& url) { return !platform::placeholder_address(url); });
}

UpdateStatus Updates::status() const {
  std::lock_guard g(status_mu_);
  return status_;
}

// The callback runs while status_mu_ is held, and that mutex is not recursive, so it must not call
// status(), begin_check() or change_status(). Publishing waits until the lock is free.
void Updates::change_status(shell::App& app, const std::function<void(UpdateStatus&)>& change) {
  UpdateStatus copy;
  {
    std::lock_guard g(status_mu_);
    change(status_);
    copy = status_;
  }
  publish(app, *this, copy);
}

void Updates::set_status(shell::App& app, UpdateStatus next) {
  change_status(app, [&](UpdateStatus& s) { s = std::move(next); });
}

// Testing and raising `checking` under one lock means that of two simultaneous callers only one
// starts a check. `started` is written only for that caller.
std::optional<std::string> Updates::begin_check(UpdateStatus& started) {
  std::lock_guard g(status_mu_);
  if (status_.ready) return "Version " + *status_.ready + " is ready. Restart Ostrolune to finish updating.";
  if (status_.checking) return std::string("Already checking\u2026");
  status_.checking = true;
  status_.error.reset();
  started = status_;
  return std::nullopt;
}

void Updates::set_menu_item(MenuItem item) {
  std::lock_guard g(item_mu_);
  item_ = std::move(item);
}

std::optional<MenuItem> Updates::menu_item() const {
  std::lock_guard g(item_mu_);
  return item_;
}

std::optional<PendingUpdate> Updates::take_pending() {
  std::lock_guard g(pending_mu_);
  // A moved-from optional still reports a value, so it is reset explicitly; otherwise
  // has_pending() would stay true with an emptied package.
  std::optional<PendingUpdate> out = std::move(pending_);
  pending_.reset();
  return out;
}

void Updates::put_pending(PendingUpdate update) {
  std::lock_guard g(pending_mu_);
  pending_ = std::move(update);
}

bool Updates::has_pending() const {
  std::lock_guard g(pending_mu_);
  return pending_.has_value();
}

void Updates::set_configure(ConfigureUpdater fn) {
  std::lock_guard g(configure_mu_);
  configure_ = std::move(fn);
}

ConfigureUpdater Updates::configure() const {
  std::lock_guard g(configure_mu_);
  return configure_;
}

// The reference is used after the guard is released, so Updates has to stay managed for as long as
// anyone works with it.
Updates& updates_of(shell::App& app) {
  // Updates is reached through its guard only to find it; the guard is not held while it works.
  return *app.states().get<Updates>().with([](Updates& u) { return &u; });
}

void updates_set_menu_item(shell::App& app, MenuItem item) { updates_of(app).set_menu_item(std::move(item)); }

UpdateStatus update_status_snapshot(shell::App& app) { return updates_of(app).status(); }

std::expected<platform::UpdaterConfig, std::string> updater_config(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto& settings = app.context().updater;
  platform::UpdaterConfig c;
  c.endpoints = settings.endpoints;
  c.pubkey = settings.pubkey;
  c.install_mode = settings.install_mode;
  c.max_package_bytes = settings.max_package_bytes;
  c.protocols = settings.protocols;
  c.current_version = app.context().version;
  c.platform = platform::native_update_platform();
  c.work_dir = *dir / "updates";
  c.program = platform::running_program();
  // The hook runs last so that it can override any field set above. configure() hands out a copy,
  // so the hook runs without the lock.
  if (auto fn = updates_of(app).configure()) fn(c);
  return c;
}

namespace {

// The updater step: no update, an update with its package, or the updater's error text.
struct Outcome {
  std::optional<PendingUpdate> update;
  std::optional<std::string> error;
};

Outcome run_updater(shell::App& app) {
  auto config = updater_config(app);
  if (!config) return {std::nullopt, config.error()};
  auto updater = platform::make_self_updater(std::move(*config));
  if (!updater) return {std::nullopt, updater.error()};
  auto found = (*updater)->check();
  if (!found) return {std::nullopt, found.error()};
  if (!*found) return {};
  auto package = (*updater)->download(**found);
  // Download errors are put in backquotes, which tells them apart in the log from errors of the
  // check itself.
  if (!package) return {std::nullopt, "`" + package.error() + "`"};
  return {PendingUpdate{std::move(**found), std::move(*package)}, std::nullopt};
}

}  // namespace

// Runs the whole check on the calling thread, network included, and answers failures as ordinary
// text too.
std::string check_for_updates(shell::App& app) {
  Updates& u = updates_of(app);
  // A build without a feed has nothing to ask; the system's packages bring its updates.
  if (!u.status().feed) return no_feed_text();
  UpdateStatus started;
  if (auto early = u.begin_check(started)) return *early;
  publish(app, u, started);

  Outcome outcome;
  // An exception is turned into an ordinary error here. If it escaped, `checking` would stay
  // raised and every later call would answer that a check is already running.
  try {
    outcome = run_updater(app);
  } catch (const std::exception& e) {
    outcome = {std::nullopt, std::string(e.what())};
  }
  // Read after the updater has finished, so the six hours until the next check count from its end.
  const std::int64_t now = app.clock().now_unix();

  if (outcome.error) {
    common::log_line(app, "update check failed: " + *outcome.error);
    // A failure also records checked_at, so the timer waits the full interval instead of trying
    // again every minute.
    u.change_status(app, [&](UpdateStatus& s) {
      s.checking = false;
      s.checked_at = now;
      s.error = kCheckFailedStatus;
    });
    return kCheckFailedAnswer;
  }
  if (!outcome.update) {
    u.change_status(app, [&](UpdateStatus& s) {
      s.checking = false;
      s.checked_at = now;
    });
    return kNewest;
  }
  // Version and notes are copied out first, because the update is moved away just below.
  const std::string version = outcome.update->info.version;
  const std::optional<std::string> notes = outcome.update->info.notes;
  common::log_line(app, "update " + version + " downloaded");
  // The package is stored before `ready` is raised, so whoever sees `ready` can already take the
  // package.
  u.put_pending(std::move(*outcome.update));
  u.change_status(app, [&](UpdateStatus& s) {
    s.checking = false;
    s.checked_at = now;
    s.ready = version;
    s.notes = notes;
  });
  return "Version " + version + " is ready. It installs by itself while you're away, or restart now.";
}

std::string install_update(shell::App& app, bool quiet) {
  Updates& u = updates_of(app);
  // Taking the package at the start means a second install at the same moment finds none. Each
  // early return after this point has to put it back.
  auto taken = u.take_pending();
  if (!taken) return "There's no update to install yet.";
  // Only an install the user asked for is refused here; update_check_cycle looks at the file jobs
  // itself before a quiet one.
  if (!quiet && runner::busy_jobs(app) != 0) {
    u.put_pending(std::move(*taken));
    return "Ostrolune is still working on some files. Try again when it's done.";
  }
  const std::string current = app.context().version;
  auto dir = app.app_data_dir();
  // The marker is written before the install because a successful one does not normally return. It
  // holds two lines, such as "shown" and "0.2.53", and is renamed into place so that no reader
  // sees half of it. Failing to write it does not stop the install.
  if (dir) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    const fs::path tmp = core::files::temp_sibling(*dir / kUpdatedFile);
    if (core::files::create_exclusive(tmp, std::string(quiet ? "hidden" : "shown") + "\n" + current + "\n")) {
      fs::rename(tmp, *dir / kUpdatedFile, ec);
      if (ec) fs::remove(tmp, ec);
    }
  }
  common::log_line(app, "installing update " + taken->info.version);

  std::expected<void, std::string> installed = std::unexpected(std::string("the updater could not be made"));
  auto config = updater_config(app);
  if (!config) {
    installed = std::unexpected(config.error());
  } else if (auto updater = platform::make_self_updater(std::move(*config)); !updater) {
    installed = std::unexpected(updater.error());
  } else {
    installed = (*updater)->install(taken->info, taken->package);
  }
  if (installed) return {};  // the restart did not end this process: nothing more to say

  common::log_line(app, "update install failed: " + installed.error());
  // The marker speaks of an update that did not happen, so it is taken away again.
  if (dir) {
    std::error_code ec;
    fs::remove(*dir / kUpdatedFile, ec);
  }
  // The package was taken and is not put back, so `ready` is cleared to match. A later check can
  // then download it afresh.
  u.change_status(app, [](UpdateStatus& s) {
    s.ready.reset();
    s.error = kInstallFailed;
  });
  return kInstallFailed;
}

std::string updated_notice_text(const std::string& version) {
  return "Ostrolune updated itself to version " + version + ".";
}

void announce_updated(shell::App& app, const std::string& version) {
  app.clock().sleep_for(std::chrono::seconds(3));
  common::notify(app, updated_notice_text(version));
}

void update_tray_action(shell::App& app) {
  const UpdateStatus s = update_status_snapshot(app);
  if (!s.ready) {
    common::notify(app, check_for_updates(app));
    return;
  }
  // An empty message means there is nothing to say, so no notification is shown.
  if (std::string message = install_update(app, false); !message.empty()) common::notify(app, message);
}

namespace {
bool any_window_visible(shell::App& app) {
  for (const auto& label : app.host().labels()) {
    // A label may have no window by the time it is looked up; it is skipped.
    shell::Window* w = app.window(label);
    if (w && w->is_visible()) return true;
  }
  return false;
}
}  // namespace

// The status is read again after the check, so an update found in this cycle may also be installed
// in it.
void update_check_cycle(shell::App& app) {
  UpdateStatus s = update_status_snapshot(app);
  // checked_at starts at 0, so the first cycle checks at once. After that, 21,599 seconds are too
  // few and 21,600 are enough.
  if (!s.ready && app.clock().now_unix() - s.checked_at >= kCheckEverySeconds) (void)check_for_updates(app);
  s = update_status_snapshot(app);
  if (!s.ready || runner::busy_jobs(app) != 0) return;
  platform::IdleTime* idle = app.platform().idle.get();
  // An unknown idle time counts as the user being present, which holds the install back.
  const std::optional<std::uint64_t> away = idle ? idle->idle_ms() : std::nullopt;
  if (!away || *away < kAwayMs) return;
  if (any_window_visible(app)) return;
  (void)install_update(app, true);
}

void update_check_loop(shell::App& app, const common::StopWait& wait) {
  while (wait(std::chrono::seconds(60))) update_check_cycle(app);
}

// The timer starts even when the settings can't be made; only the sweep is left out then. The
// thread keeps a reference to the app, which must outlive it.
void spawn_update_timer(shell::App& app) {
  // What the last install left is swept before anything can install again.
  if (auto c = updater_config(app)) (void)platform::sweep_update_leftovers(c->work_dir, c->program);
  common::start_app_thread(app, "updates", [&app](const common::StopWait& wait) { update_check_loop(app, wait); });
}

void register_commands(common::CommandTable& table) {
  table.attach("update_status", [](const common::Args&, common::Context& ctx) -> common::Answer {
    return status_to_json(update_status_snapshot(ctx.app));
  });
  // The table runs these two on the blocking pool.
  table.attach("update_check", [](const common::Args&, common::Context& ctx) -> common::Answer {
    return common::Json(check_for_updates(ctx.app));
  });
  table.attach("update_install", [](const common::Args&, common::Context& ctx) -> common::Answer {
    return common::Json(install_update(ctx.app, false));
  });
}

}  // namespace ostl::updates
