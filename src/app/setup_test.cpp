/*
 * Starts the app against a simulated desktop and a temporary data folder, then checks what the
 * start leaves behind. The plain tests call the marker parser, the window rule and the icon choice
 * directly. The fixture tests write files into the data folder, call the set-up and then read the
 * log, the managed states and what the desktop recorded. Files must be in place before that call,
 * because the set-up reads the stores into memory. Notices arrive from threads of their own, so
 * their list is read under the desktop's lock, and the tests that time them swap in a fake clock
 * first.
 */
#include "app/setup.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/settings.hpp"
#include "core/files.hpp"
#include "common/testing.hpp"
#include "app/settings_commands.hpp"
#include "app/tray.hpp"
#include "app/welcome.hpp"
#include "app/window_events.hpp"
#include "clipboard/clipboard.hpp"
#include "shell/headless/headless_host.hpp"
#include "shortcuts/shortcuts.hpp"
#include "updates/updates.hpp"
#include "wheel/preview.hpp"
#include "wheel/wheel.hpp"

namespace ostl::app {

using namespace common;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::read;
using testing::write;
// Folders are listed as well as files, with paths relative to `dir`. A folder that can't be opened
// gives an empty list, since the iterator then starts at its end.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  // Directory order is unspecified, so the list is sorted to make it comparable with a fixed one.
  std::sort(out.begin(), out.end());
  return out;
}

// Only the second line is trimmed: "  0.2.53 " gives "0.2.53", while " hidden" with its leading
// space is not "hidden". In "hidden\r\n0.2.52\r\n" each line loses the carriage return before its
// line feed, so both fields read as in the first case.
TEST(UpdateMarker, Lines) {
  struct Case {
    const char* text;
    bool hidden;
    const char* old_version;
  } cases[] = {
      {"hidden\n0.2.52\n", true, "0.2.52"},
      {"hidden\r\n0.2.52\r\n", true, "0.2.52"},
      {"Hidden\n0.2.52\n", false, "0.2.52"},
      {" hidden\n0.2.52\n", false, "0.2.52"},
      {"hidden", true, ""},
      {"shown\n  0.2.53 \n", false, "0.2.53"},
      {"hidden\r", false, ""},  // a carriage return counts only before a line feed
      {"", false, ""},
  };
  for (const auto& c : cases) {
    UpdateMarker m = parse_update_marker(c.text);
    EXPECT_EQ(m.hidden, c.hidden) << c.text;
    EXPECT_EQ(m.old_version, c.old_version) << c.text;
  }
}

// An absent file gives no marker. One that reads well is deleted before its text is parsed, so a
// later start can't act on it again.
TEST(UpdateMarker, ConsumedOnceAndLeftWhenUnreadable) {
  testing::TempDir dir;
  EXPECT_FALSE(consume_update_marker(dir.path()));
  write(dir.path() / "updated.txt", "hidden\n0.2.52\n");
  auto m = consume_update_marker(dir.path());
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->hidden);
  EXPECT_FALSE(fs::exists(dir.path() / "updated.txt"));
  // The bytes ff and fe never occur in UTF-8. The read is then not reported as good, and the
  // function returns before it reaches the removal.
  write(dir.path() / "updated.txt", "hidden\n\xff\xfe\n");
  EXPECT_FALSE(consume_update_marker(dir.path()));
  EXPECT_TRUE(fs::exists(dir.path() / "updated.txt"));
}

// A marker decides alone: a shown one beats both the argument and the setting. Whatever the wish,
// a user not yet welcomed gets the window, so a hidden marker with `welcomed` false still gives
// false.
TEST(MainWindowAtStart, RuleTable) {
  const UpdateMarker hidden{true, "0.2.52"}, shown{false, "0.2.52"};
  struct Case {
    std::optional<UpdateMarker> marker;
    bool hidden_arg;
    bool show_on_start;
    bool welcomed;
    bool want_hidden;
  } cases[] = {
      {hidden, false, true, true, true},   {hidden, true, false, true, true},
      {hidden, true, false, false, false}, {shown, true, false, true, false},
      {shown, false, true, false, false},  {std::nullopt, true, true, true, true},
      {std::nullopt, false, false, true, true}, {std::nullopt, false, true, true, false},
      {std::nullopt, true, false, false, false}, {std::nullopt, false, true, false, false},
  };
  for (const auto& c : cases) {
    // An unrelated argument comes first, so the rule has to search the list and not look at one
    // position.
    std::vector<std::string> args{"--headless"};
    if (c.hidden_arg) args.push_back("--hidden");
    EXPECT_EQ(main_window_hidden(c.marker, args, c.show_on_start, c.welcomed), c.want_hidden)
        << (c.marker ? (c.marker->hidden ? "hidden" : "shown") : "none") << c.hidden_arg << c.show_on_start
        << c.welcomed;
  }
  // The whole argument, letter case included.
  EXPECT_FALSE(main_window_hidden(std::nullopt, {"--Hidden", "--hidden=1"}, true, true));
  // A start that runs a key's word leaves the window in front where it is, once welcomed.
  EXPECT_TRUE(main_window_hidden(std::nullopt, {"--gallery"}, true, true));
  // The word after "--shortcut" is what makes this a key's start. Without one, as in the last
  // check, the arguments ask for nothing and the setting shows the window.
  EXPECT_TRUE(main_window_hidden(std::nullopt, {"--shortcut", "share"}, true, true));
  EXPECT_FALSE(main_window_hidden(std::nullopt, {"--gallery"}, true, false));
  EXPECT_FALSE(main_window_hidden(std::nullopt, {"--shortcut"}, true, true));
}

// The test framework builds a new fixture for each test, so no app, desktop or managed state
// carries over from one to the next.
struct SetupTest : ::testing::Test {
  testing::TestApp t;
  // The cast is unchecked: it holds only while the test app is built on a headless host.
  shell::HeadlessHost& host() { return static_cast<shell::HeadlessHost&>(t.app->host()); }
  // To be called before the set-up in tests that look at a window, because the set-up passes over
  // a main window that doesn't exist.
  void make_windows() {
    for (const auto& def : t.app->context().windows) t.app->create_window(def);
    host().run_pending();
  }
  std::string log() { return read(t.app_data() / "ostrolune.log"); }
  std::size_t notices() {
    std::lock_guard g(t.desktop->mu);
    return t.desktop->notifications.size();
  }
  // Whether a notification is shown within `limit` (real time).
  bool notice_within(std::chrono::milliseconds limit) {
    // The predicate is tested before the first wait, so a notice that is already there returns
    // true at once, and a spurious wake-up doesn't end the wait.
    std::unique_lock l(t.desktop->mu);
    return t.desktop->changed.wait_for(l, limit, [&] { return !t.desktop->notifications.empty(); });
  }
};

// A first start: with no store on disk each one falls back to its defaults, and loading them must
// not write them back.
TEST_F(SetupTest, EmptyFolderWritesOnlyTheLog) {
  make_windows();
  ASSERT_TRUE(setup(*t.app));
  const std::string text = log();
  EXPECT_NE(text.find(std::string("] starting v") + OSTL_VERSION + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] started\n"), std::string::npos) << text;
  EXPECT_EQ(files_under(t.app_data()), std::vector<std::string>{"ostrolune.log"});
  // No welcome marker: the main window is shown even with showWindowOnStart defaults.
  EXPECT_TRUE(t.app->window("main")->is_visible());
  auto& states = t.app->states();
  EXPECT_EQ(settings_store(*t.app).with([](Store& s) { return s.settings; }), settings_default());
  EXPECT_EQ(states.get<clipboard::ClipState>().with([](clipboard::ClipState& c) { return c.next_id; }), 1u);
  auto customs = shortcuts::custom_list(*t.app);
  ASSERT_EQ(customs.size(), 1u);
  EXPECT_EQ(customs[0].keys, "alt+KeyS");
  // Built-in keys, then the custom one; the paste-stack key is not registered.
  EXPECT_EQ(t.desktop->hotkey_calls, (std::vector<std::string>{"register:alt+KeyQ", "register:alt+KeyV",
                                                               "register:alt+Space", "register:alt+KeyS"}));
  EXPECT_TRUE(t.desktop->tray_created);
  EXPECT_EQ(t.desktop->tray_tooltip, kTrayTooltip);
}

// With the usual umask the folder and its stores would be readable by everyone; after the start
// they are the user's alone, and temporaries that killed runs left are gone.
TEST_F(SetupTest, AppDataIsPrivateAndFreeOfLeftovers) {
  // The creation mask belongs to the whole process, so the former one is kept and put back once
  // the writes are done.
  const unsigned mask = core::files::set_creation_mask(022);
  const fs::path dir = t.app_data();
  const auto open_perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  fs::create_directories(dir / "clipboard");
  fs::create_directories(dir / "tools");
  write(dir / "settings.json", "{}");
  write(dir / "activity.json", "[]");
  write(dir / "clipboard" / "history.json", R"({"items":[],"nextId":1})");
  write(dir / "tools" / "ffmpeg", "#!/bin/sh\n");
  // One leftover lies in the data folder and one in a subfolder, as the set-up clears the top
  // first and then each folder it meets on its walk.
  write(dir / ".settings.json.0123456789abcdef.tmp", "left");
  write(dir / "clipboard" / ".history.json.ostl-4194305-0123456789abcdef.tmp", "left");
  for (const char* f : {"settings.json", "activity.json", "clipboard/history.json"}) fs::permissions(dir / f, open_perms);
  // The tool starts at 0755 and must end at 0700: only the group and other bits are taken away, so
  // the owner can still run it. The stores go from 0644 to 0600 by the same step.
  fs::permissions(dir / "tools" / "ffmpeg", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  for (const fs::path& d : {dir, dir / "clipboard", dir / "tools"}) fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  make_windows();
  ASSERT_TRUE(setup(*t.app));
  // Saving after the set-up makes the check below cover settings.json as a save leaves it, not
  // just as the start tightened it.
  ASSERT_TRUE(settings_set(*t.app, settings_default(), default_settings_neighbours()));
  core::files::set_creation_mask(mask);

  // `perms::all` is 0777, so set-id and sticky bits stay out of the comparison.
  auto mode = [&](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all); };
  const std::pair<const char*, unsigned> want[] = {
      {"", 0700},           {"settings.json", 0600}, {"ostrolune.log", 0600}, {"activity.json", 0600},
      {"clipboard", 0700},  {"clipboard/history.json", 0600}, {"tools", 0700}, {"tools/ffmpeg", 0700},
  };
  // The empty name stands for the data folder itself.
  for (const auto& [name, m] : want) EXPECT_EQ(mode(dir / name), m) << name;
  EXPECT_FALSE(fs::exists(dir / ".settings.json.0123456789abcdef.tmp"));
  EXPECT_FALSE(fs::exists(dir / "clipboard" / ".history.json.ostl-4194305-0123456789abcdef.tmp"));
}

TEST_F(SetupTest, MarkerHiddenKeepsTheWindowHiddenAndLogs) {
  auto clock = std::make_shared<core::FakeClock>();
  // The app is replaced before its windows are made, since they belong to the app that creates
  // them. Desktop and folder stay the same.
  t.app = testing::make_sim_app(t.desktop, t.dir.path(), clock);
  make_windows();
  // Without this file the window would be shown in spite of the hidden marker.
  write(t.app_data() / "welcomed.txt", "1");
  write(t.app_data() / "updated.txt", "hidden\n0.2.52\n");
  ASSERT_TRUE(setup(*t.app));
  EXPECT_FALSE(t.app->window("main")->is_visible());
  EXPECT_FALSE(fs::exists(t.app_data() / "updated.txt"));
  EXPECT_NE(log().find(std::string("] updated from 0.2.52 to ") + OSTL_VERSION + "\n"), std::string::npos);
  // The notice comes from a thread of its own 3 s later (on the app's clock); the app must outlive it.
  ASSERT_TRUE(clock->wait_for_sleepers(1, 10s));
  // The thread is already asleep here, so its 3 s count from the clock's present time: 2999 ms
  // leaves it waiting and one more wakes it. The wait after that is in real time, as the woken
  // thread still has to run.
  clock->advance(2999ms);
  EXPECT_EQ(notices(), 0u);
  clock->advance(1ms);
  EXPECT_TRUE(notice_within(10s));
  std::lock_guard g(t.desktop->mu);
  EXPECT_EQ(t.desktop->notifications.size(), 1u);
}

// An equal version takes the other branch, which logs a line and starts no notice thread. No
// windows are made, so the step that shows the main one is skipped.
TEST_F(SetupTest, SameVersionMarker) {
  write(t.app_data() / "updated.txt", std::string("shown\n") + OSTL_VERSION + "\n");
  ASSERT_TRUE(setup(*t.app));
  EXPECT_NE(log().find("] the update didn't take, still on the same version\n"), std::string::npos);
}

TEST_F(SetupTest, FailedKeysAreLoggedAndNamedInOneNotice) {
  // On a fake clock: the notice waits two seconds of it after the set-up.
  auto clock = std::make_shared<core::FakeClock>();
  t.app = testing::make_sim_app(t.desktop, t.dir.path(), clock);
  // The refusal is listed under the parsed form of the key, while the log and the notice use the
  // text of the setting, alt+q.
  t.desktop->refuse["alt+KeyQ"] = "held by another program";
  write(t.app_data() / "settings.json", R"({"searchKey": "alt+Nope"})");
  // A custom shortcut on the gallery key is not registered a second time.
  write(t.app_data() / "shortcuts.json",
        R"([{"id":"a","keys":"alt+v","kind":"do","target":"sys:lock","label":"Lock"}])");
  ASSERT_TRUE(setup(*t.app));
  const std::string text = log();
  EXPECT_NE(text.find("] couldn't register alt+q: held by another program\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] couldn't register alt+Nope: "), std::string::npos) << text;
  // The refused call is recorded too. "alt+Nope" fails to parse and never reaches the service, and
  // alt+v parses to the gallery's key, which is registered by then, so the custom shortcut is
  // skipped.
  EXPECT_EQ(t.desktop->hotkey_calls, (std::vector<std::string>{"register:alt+KeyQ", "register:alt+KeyV"}));
  EXPECT_EQ(notices(), 0u);
  // The clock goes on to just short of the two seconds once the notice's thread waits, then to them.
  const auto start = clock->steady_now();
  ASSERT_TRUE(clock->wait_for_sleepers(1, 10s));
  clock->advance(1999ms);
  EXPECT_EQ(notices(), 0u);
  clock->advance(1ms);
  EXPECT_TRUE(notice_within(10s));
  EXPECT_GE(clock->steady_now() - start, 2s);
  std::lock_guard g(t.desktop->mu);
  ASSERT_EQ(t.desktop->notifications.size(), 1u);
  // Both failures are gathered before one thread is started, which is why a single notice names
  // them together.
  EXPECT_EQ(t.desktop->notifications[0].second,
            "Alt+q and Alt+Nope is already used by another program. Pick a different key in Ostrolune's Settings.");
}

TEST_F(SetupTest, EndsWithAnErrorWithoutTheFolderOrTheTray) {
  // The tray is built late, so the stores are loaded and the keys registered by the time this
  // error ends the set-up, short of its last log line.
  t.desktop->tray_error = "no tray";
  auto done = setup(*t.app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no tray");
  EXPECT_NE(log().find(std::string("] starting v") + OSTL_VERSION + "\n"), std::string::npos);
  EXPECT_EQ(log().find("] started\n"), std::string::npos);
  // The second run ends as soon as the folder can't be resolved, before any state is managed
  // again.
  t.desktop->app_data_fails = true;
  EXPECT_FALSE(setup(*t.app));
}

TEST_F(SetupTest, TrayTextsFollowTheUpdateStatus) {
  ASSERT_TRUE(setup(*t.app));
  auto text = [&] {
    host().run_pending();
    std::lock_guard g(t.desktop->mu);
    // The update item is the fourth, after open, gallery and search. Pending host work is run
    // first so that a changed text has reached the desktop.
    return t.desktop->tray_items.at(3).text;
  };
  std::vector<std::string> ids;
  for (const auto& i : t.desktop->tray_items) ids.push_back(i.id + "=" + i.text);
  // The test's context names no real feed: the item says where updates come from instead.
  EXPECT_EQ(ids, (std::vector<std::string>{"open=Open Ostrolune", "gallery=Gallery", "search=Find a file",
                                           "update=Updates come with your distribution's packages.", "quit=Quit"}));
  // The pointer leaves the `with` call, so it is good only while the app keeps this managed state.
  auto* updates = t.app->states().get<updates::Updates>().with([](updates::Updates& u) { return &u; });
  updates::UpdateStatus s = updates->status();
  EXPECT_EQ(s.current, OSTL_VERSION);
  EXPECT_FALSE(s.feed);
  s.feed = true;  // as in a build with a feed
  s.checking = true;
  updates->set_status(*t.app, s);
  EXPECT_EQ(text(), "Checking for updates\u2026");
  // `checking` is still true here: a version that is ready takes precedence over a check in
  // progress.
  s.ready = "0.2.54";
  updates->set_status(*t.app, s);
  EXPECT_EQ(text(), "Restart to update (0.2.54)");
  s.ready.reset();
  s.checking = false;
  updates->set_status(*t.app, s);
  EXPECT_EQ(text(), "Check for updates");
}

// An unknown system theme counts as not light.
TEST(TrayIcon, DarkMarkOnlyForALightSystem) {
  EXPECT_TRUE(tray_uses_dark_mark(true));
  EXPECT_FALSE(tray_uses_dark_mark(false));
  EXPECT_FALSE(tray_uses_dark_mark(std::nullopt));
}

TEST(TrayQuit, EndsTheLoopWithCodeZero) {
  testing::TestApp t;
  t.app->set_setup(setup);
  // Chosen once the set-up has made the tray.
  std::thread chooser([&] {
    {
      std::unique_lock l(t.desktop->mu);
      if (!t.desktop->changed.wait_for(l, 10s, [&] { return t.desktop->tray_created; })) return;
    }
    // The inner block has released the desktop's lock, so choosing the item, and what the app does
    // in answer, can take it.
    EXPECT_TRUE(platform::sim::choose_tray_item(*t.desktop, "quit"));
  });
  // Blocks this thread until the quit item ends the loop. The chooser uses `t` by reference and is
  // joined before `t` goes away.
  const int code = t.app->run();
  chooser.join();
  EXPECT_EQ(code, 0);
  EXPECT_NE(read(t.app_data() / "ostrolune.log").find("] started\n"), std::string::npos);
}

// The set-up isn't run here, so the two wheel states that the handler works on are managed by
// hand.
TEST_F(SetupTest, WindowEventTable) {
  make_windows();
  t.app->states().manage<wheel::WheelState>();
  t.app->states().manage<wheel::PreviewState>();
  t.app->set_window_event_handler(on_window_event);
  auto& states = t.app->states();
  auto open_wheel = [&](bool drag) {
    states.get<wheel::WheelState>().with([&](wheel::WheelState& w) {
      w.open = wheel::OpenWheel{};
      w.open->drag = drag;
    });
    (void)t.app->window("wheel")->show();
  };
  auto wheel_open = [&] { return states.get<wheel::WheelState>().with([](wheel::WheelState& w) { return w.open.has_value(); }); };
  // Calls the handler directly and returns whether it stopped the close. The flag's pointer is set
  // for close requests alone and stays null for the other kinds.
  auto deliver = [&](shell::WindowEvent::Kind kind, std::string label) {
    shell::WindowEvent e{kind, std::move(label), {"/tmp/a.png"}, {10, 10}, nullptr};
    bool prevent = false;
    if (kind == shell::WindowEvent::Kind::CloseRequested) e.prevent_close = &prevent;
    on_window_event(*t.app, e);
    host().run_pending();
    return prevent;
  };
  using K = shell::WindowEvent::Kind;

  (void)t.app->window("main")->show();
  // Closing the main window is turned into hiding it, so the window still exists and can be shown
  // again.
  EXPECT_TRUE(deliver(K::CloseRequested, "main"));
  EXPECT_FALSE(t.app->window("main")->is_visible());
  (void)t.app->window("search")->show();
  EXPECT_FALSE(deliver(K::CloseRequested, "search"));  // not intercepted
  EXPECT_TRUE(t.app->window("search")->is_visible());
  deliver(K::Unfocused, "search");
  EXPECT_FALSE(t.app->window("search")->is_visible());

  open_wheel(false);
  deliver(K::Focused, "wheel");
  EXPECT_TRUE(wheel_open());
  deliver(K::Unfocused, "wheel");
  EXPECT_FALSE(wheel_open());
  EXPECT_FALSE(t.app->window("wheel")->is_visible());

  open_wheel(true);
  deliver(K::Unfocused, "wheel");
  EXPECT_TRUE(wheel_open()) << "a drag-mode wheel stays open";
  deliver(K::DragDrop, "wheel");
  EXPECT_FALSE(wheel_open()) << "a drop takes a drag-mode wheel out";
  EXPECT_FALSE(t.app->window("wheel")->is_visible());

  // This wheel is left open on purpose: the last check needs it to show that events of other
  // windows don't close it.
  open_wheel(false);
  deliver(K::DragDrop, "wheel");
  EXPECT_TRUE(wheel_open()) << "a drop on a key-opened wheel does nothing";

  (void)t.app->window("main")->show();
  deliver(K::Unfocused, "main");
  deliver(K::DragDrop, "main");
  deliver(K::Unfocused, "flash");
  EXPECT_TRUE(t.app->window("main")->is_visible());
  EXPECT_TRUE(wheel_open());
}

TEST_F(SetupTest, WelcomeMarker) {
  EXPECT_TRUE(onboarding_needed(*t.app));
  onboarding_done(*t.app);
  // A second call must do no harm: the file holds "1" and not "11".
  onboarding_done(*t.app);
  EXPECT_FALSE(onboarding_needed(*t.app));
  EXPECT_EQ(read(t.app_data() / "welcomed.txt"), "1");
  // The file's presence is what counts, so an emptied one still means welcomed.
  write(t.app_data() / "welcomed.txt", "");
  EXPECT_FALSE(onboarding_needed(*t.app));
  // When the data folder can't be resolved, the welcome is treated as not needed.
  t.desktop->app_data_fails = true;
  EXPECT_FALSE(onboarding_needed(*t.app));
}

}  // namespace
}  // namespace ostl::app
