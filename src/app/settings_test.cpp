#include "app/settings_commands.hpp"
#include "common/settings.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/register.hpp"
#include "common/testing.hpp"
#include "media/media.hpp"
#include "media/test_support.hpp"
#include "runner/activity.hpp"
#include "runner/savings.hpp"
#include "core/json.hpp"
#include "platform/testing.hpp"
#include "shell/states.hpp"
#include "shortcuts/shortcuts.hpp"

namespace ostl::app {

using namespace common;
namespace {

namespace fs = std::filesystem;

using testing::read;
using testing::write;

// Pins the key order, the two-space indent and the missing final newline, so a reordered field
// table fails here.
TEST(SettingsFile, DefaultBytesAreExact) {
  const std::string expected =
      "{\n"
      "  \"wheelKey\": \"alt+q\",\n"
      "  \"galleryKey\": \"alt+v\",\n"
      "  \"recordClipboard\": true,\n"
      "  \"historyLimit\": 300,\n"
      "  \"excludedApps\": [\n"
      "    \"keepass\",\n"
      "    \"keepassxc\",\n"
      "    \"1password\",\n"
      "    \"bitwarden\",\n"
      "    \"lastpass\",\n"
      "    \"dashlane\",\n"
      "    \"enpass\"\n"
      "  ],\n"
      "  \"showWindowOnStart\": true,\n"
      "  \"saveCopies\": true,\n"
      "  \"searchKey\": \"alt+Space\",\n"
      "  \"searchFolders\": []\n"
      "}";
  EXPECT_EQ(settings_file_bytes(settings_default()), expected);
}

// One bad value costs the whole record: a valid historyLimit of 50 beside a recordClipboard of
// "yes" is dropped with it, and the defaults are used. Unknown keys are no error, which is why
// "HistoryLimit" gives the defaults without a bad copy.
TEST(SettingsFile, ReaderTable) {
  Settings limit50 = settings_default();
  limit50.history_limit = 50;
  Settings limit5 = settings_default();
  // Below the minimum of 20, and expected back unchanged because reading doesn't clamp.
  limit5.history_limit = 5;
  Settings normalised = settings_default();
  // From " Foo.Exe " and "BAR.exe.EXE"; the empty third entry is dropped.
  normalised.excluded_apps = {"foo", "bar"};
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    Settings want;
    // Whether "settings.json.bad" has to appear, and with it exactly one log line.
    bool bad_copy;
  } cases[] = {
      {"missing", std::nullopt, settings_default(), false},
      {"empty", "", settings_default(), true},
      {"object then a word", "{} word", settings_default(), true},
      {"only historyLimit", R"({"historyLimit": 50})", limit50, false},
      {"below range used as is", R"({"historyLimit": 5})", limit5, false},
      {"unknown key ignored", R"({"historyLimit": 50, "colour": "red"})", limit50, false},
      {"trailing white space", "{\"historyLimit\": 50}\n \t\r\n", limit50, false},
      {"byte-order mark", "\xEF\xBB\xBF{\"historyLimit\": 50}", settings_default(), true},
      {"duplicate key", R"({"historyLimit": 50, "historyLimit": 60})", settings_default(), true},
      {"wrong type", R"({"historyLimit": 50, "recordClipboard": "yes"})", settings_default(), true},
      {"null list", R"({"historyLimit": 50, "excludedApps": null})", settings_default(), true},
      {"negative limit", R"({"historyLimit": -1})", settings_default(), true},
      {"fractional limit", R"({"historyLimit": 50.5})", settings_default(), true},
      {"key case matters", R"({"HistoryLimit": 50})", settings_default(), false},
      {"not an object", R"([1, 2])", settings_default(), true},
      {"excluded apps normalised", R"({"excludedApps": [" Foo.Exe ", "BAR.exe.EXE", ""]})", normalised, false},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so a bad copy can't be left over from the case before.
    testing::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    if (c.bytes) write(file, *c.bytes);
    std::vector<std::string> logged;
    Settings got = read_settings_file(file, [&](std::string_view l) { logged.emplace_back(l); });
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(fs::exists(dir.path() / "settings.json.bad"), c.bad_copy) << c.name;
    EXPECT_EQ(logged.size(), c.bad_copy ? 1u : 0u) << c.name;
    if (c.bytes) EXPECT_EQ(read(file), *c.bytes) << c.name << ": reading never rewrites";
    else EXPECT_FALSE(fs::exists(file)) << c.name;
  }
}

// 20 and 5000 are themselves allowed: values outside move to the nearer bound, values inside stay.
TEST(SettingsNormalise, LimitAndExcludedApps) {
  for (auto [in, out] : {std::pair<std::uint64_t, std::uint64_t>{0, 20}, {10, 20}, {20, 20}, {300, 300},
                         {5000, 5000}, {100000, 5000}}) {
    Settings s = settings_default();
    s.history_limit = in;
    EXPECT_EQ(normalise_settings(s).history_limit, out) << in;
  }
  // The first name ends in a no-break space, which has to go before ".exe" can be seen as the
  // ending. The two "a" entries show that duplicates are kept.
  EXPECT_EQ(normalise_excluded_apps({"  Chrome.exe\u00A0", "", "KeePass.EXE", "notepad.exe.exe", "a", "a"}),
            (std::vector<std::string>{"chrome", "keepass", "notepad", "a", "a"}));
}

// Each test gets a new fixture, but the cases looped over inside one test share its app, store and
// log.
struct SettingsSetTest : ::testing::Test {
  testing::TestApp t;
  // "rebuild" and "trim N" in the order they were called, so the tests can check the order too.
  std::vector<std::string> neighbours_log;
  SettingsNeighbours neighbours;

  void SetUp() override {
    // Only the record in memory is set up. No settings file is written, so a file that exists
    // later shows that a save happened.
    t.app->states().manage<Store>(Store{t.app_data() / "settings.json", settings_default()});
    shortcuts::Custom notes;
    notes.id = "n";
    // The combination that the refusal cases run into.
    notes.keys = "Alt+Z";
    notes.kind = "open";
    notes.target = "ostrolune:snippets";
    notes.label = "Notes";
    t.app->states().manage<shortcuts::Shortcuts>(shortcuts::Shortcuts{t.app_data() / "shortcuts.json", {notes}});
    // The start registers the three default keys.
    t.desktop->registered = {"alt+KeyQ", "alt+KeyV", "alt+Space"};
    neighbours.rebuild_index = [this](shell::App&) { neighbours_log.push_back("rebuild"); };
    neighbours.apply_history_limit = [this](shell::App&, std::uint64_t limit) {
      neighbours_log.push_back("trim " + std::to_string(limit));
    };
  }
  // A copy taken under the lock.
  Settings stored() { return settings_store(*t.app).with([](Store& s) { return s.settings; }); }
  fs::path file() const { return t.app_data() / "settings.json"; }
};

TEST_F(SettingsSetTest, SettingsGetNamesTheBuiltInKeysNotHeld) {
  // Asks settings_get again on each call, so it follows the desktop's current state.
  const auto unregistered = [this] { return settings_get(*t.app)["unregistered"]; };
  EXPECT_EQ(unregistered(), nlohmann::ordered_json::array());
  // Another program has the search key: the start couldn't register it.
  t.desktop->registered.erase("alt+Space");
  EXPECT_EQ(unregistered(), nlohmann::ordered_json::array({"search"}));
  // A change to a free key registers it, and the list follows.
  ASSERT_TRUE(settings_set(*t.app, [] {
    // Only the search key changes; the wheel and gallery keys are still held and need no call.
    Settings next = settings_default();
    next.search_key = "ctrl+alt+Space";
    return next;
  }(), neighbours));
  EXPECT_EQ(unregistered(), nlohmann::ordered_json::array());
  t.desktop->registered.clear();
  // The names come in the fixed order wheel, gallery, search.
  EXPECT_EQ(unregistered(), nlohmann::ordered_json::array({"wheel", "gallery", "search"}));
}

// Covers clashes between the built-in keys and clashes with the custom shortcut. In the last two
// rows the message repeats the key as the caller spelled it: "alt+z" is shown as "Alt+z",
// "alt+KeyZ" as "Alt+Z".
TEST_F(SettingsSetTest, RefusalsChangeNothing) {
  struct Case {
    const char* wheel;
    const char* gallery;
    const char* search;
    const char* error;
  } cases[] = {
      {"alt+v", "alt+v", "alt+Space", kSameWheelGalleryText},
      {"alt+q", "alt+KeyV", "alt+v", kSearchOwnKeyText},
      {"alt+q", "alt+v", "alt+V", kSearchOwnKeyText},
      {"alt+v", "Alt+V", "alt+Space", kSameWheelGalleryText},  // a parsed combination, not a text
      {"alt+z", "alt+v", "alt+Space", "Alt+z is already your shortcut for \"Notes\""},
      {"alt+q", "alt+v", "alt+KeyZ", "Alt+Z is already your shortcut for \"Notes\""},
  };
  // The cases share one fixture, which works only because a refusal leaves nothing behind for the
  // next.
  for (const auto& c : cases) {
    Settings next = settings_default();
    next.wheel_key = c.wheel;
    next.gallery_key = c.gallery;
    next.search_key = c.search;
    auto done = settings_set(*t.app, next, neighbours);
    ASSERT_FALSE(done) << c.wheel << " " << c.gallery << " " << c.search;
    EXPECT_EQ(done.error(), c.error);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(stored(), settings_default());
    // Not even a release of the old keys: the refusal comes before the hotkeys are touched.
    EXPECT_TRUE(t.desktop->hotkey_calls.empty());
    EXPECT_TRUE(neighbours_log.empty());
  }
}

// Texts past their bounds are refused whole; the largest allowed sizes still save.
TEST_F(SettingsSetTest, OversizedTextsAreRefused) {
  // The refused sizes sit just past each bound, with two huge ones added. "alt+" and 61 letters
  // make 65 bytes against a limit of 64, and 257 entries stand against 256.
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    const char* error;  // nullptr: saved
  };
  const std::string huge(50'000'000, 'x');
  const Case cases[] = {
      {"50 MB wheel key", [&](Settings& s) { s.wheel_key = huge; }, kKeyBound.too_long},
      {"65-byte search key", [](Settings& s) { s.search_key = "alt+" + std::string(61, 'F'); }, kKeyBound.too_long},
      {"long gallery key", [](Settings& s) { s.gallery_key = std::string(65, 'v'); }, kKeyBound.too_long},
      {"257 programs", [](Settings& s) { s.excluded_apps.assign(257, "app"); }, kProgramsBound.too_many},
      {"long program name", [](Settings& s) { s.excluded_apps = {std::string(261, 'p')}; }, kProgramsBound.too_long},
      {"257 folders", [](Settings& s) { s.search_folders.assign(257, "/home/u"); }, kFoldersBound.too_many},
      {"50 MB folder", [&](Settings& s) { s.search_folders = {huge}; }, kFoldersBound.too_long},
      {"256 programs of 260 bytes", [](Settings& s) { s.excluded_apps.assign(256, std::string(260, 'p')); }, nullptr},
      {"256 folders of 4096 bytes", [](Settings& s) { s.search_folders.assign(256, "/" + std::string(4095, 'f')); }, nullptr},
  };
  // The two cases that save have to stay at the end: the checks on a refused case expect no
  // settings file and the default record.
  for (const auto& c : cases) {
    Settings next = settings_default();
    c.change(next);
    auto done = settings_set(*t.app, next, neighbours);
    // The limits are inclusive: a slash and 4095 letters make exactly 4096 bytes and are saved.
    if (c.error == nullptr) {
      EXPECT_TRUE(done) << c.what << ": " << (done ? "" : done.error());
      continue;
    }
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(file())) << c.what;
    EXPECT_EQ(stored(), settings_default()) << c.what;
  }
}

TEST_F(SettingsSetTest, ClampsSavesAndRunsNeighbours) {
  for (auto [in, out] : {std::pair<std::uint64_t, std::uint64_t>{10, 20}, {100000, 5000}, {300, 300}}) {
    // The fixture lives through all three rounds, so the calls of the round before are removed
    // first.
    neighbours_log.clear();
    Settings next = settings_default();
    next.history_limit = in;
    ASSERT_TRUE(settings_set(*t.app, next, neighbours));
    Settings want = settings_default();
    want.history_limit = out;
    EXPECT_EQ(stored(), want);
    // The file has to hold the clamped limit, not the one that was asked for.
    EXPECT_EQ(read(file()), settings_file_bytes(want));
    // Unchanged keys are already registered: no call at all; same folders: no rebuild.
    EXPECT_TRUE(t.desktop->hotkey_calls.empty());
    // The neighbour also gets the clamped limit: 10 becomes "trim 20" and 100000 becomes "trim
    // 5000".
    EXPECT_EQ(neighbours_log, (std::vector<std::string>{"trim " + std::to_string(out)}));
  }
}

TEST_F(SettingsSetTest, ChangedKeysAndFolders) {
  Settings next = settings_default();
  next.wheel_key = "ctrl+alt+q";
  next.search_folders = {"/b", "/a"};
  ASSERT_TRUE(settings_set(*t.app, next, neighbours));
  // The old key is released before the new one is registered, and the two unchanged keys cause no
  // calls.
  EXPECT_EQ(t.desktop->hotkey_calls, (std::vector<std::string>{"unregister:alt+KeyQ", "register:ctrl+alt+KeyQ"}));
  // The rebuild comes before the trim, and the trim runs although the limit is still 300.
  EXPECT_EQ(neighbours_log, (std::vector<std::string>{"rebuild", "trim 300"}));
  // The same folders in another order count as changed.
  neighbours_log.clear();
  next.search_folders = {"/a", "/b"};
  ASSERT_TRUE(settings_set(*t.app, next, neighbours));
  EXPECT_EQ(neighbours_log, (std::vector<std::string>{"rebuild", "trim 300"}));
}

TEST_F(SettingsSetTest, ARefusedKeyEndsTheCommandWithTheOldKeyReleased) {
  // Keyed by the parsed spelling, so it catches the "alt+c" set below.
  t.desktop->refuse["alt+KeyC"] = "taken by another program";
  Settings next = settings_default();
  next.gallery_key = "alt+c";
  // Registered after the gallery key, so it shows what happens to keys that follow a refusal.
  next.search_key = "alt+KeyF";
  // A changed folder list would normally start a rebuild, so the empty log at the end means
  // something.
  next.search_folders = {"/x"};
  auto done = settings_set(*t.app, next, neighbours);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Couldn't use that shortcut: taken by another program");
  // The old gallery key is not taken back, and the search key after the refused one is not
  // registered in this call; the unchanged wheel key stays registered.
  EXPECT_EQ(t.desktop->hotkey_calls,
            (std::vector<std::string>{"unregister:alt+KeyV", "unregister:alt+Space", "register:alt+KeyC"}));
  // Both changed keys were released up front and neither new one was registered, which leaves the
  // wheel key alone.
  EXPECT_EQ(t.desktop->registered, (std::set<std::string>{"alt+KeyQ"}));
  // The settings stay saved with the new key; no rebuild and no trim.
  EXPECT_EQ(stored().gallery_key, "alt+c");
  EXPECT_EQ(read(file()), settings_file_bytes(normalise_settings(next)));
  EXPECT_TRUE(neighbours_log.empty());
}

TEST_F(SettingsSetTest, WriteFailureKeepsTheOldRecord) {
  // A file where the folder should be.
  fs::create_directories(t.app_data().parent_path());
  // With a plain file in place of the app data folder, settings.json can't be created inside it.
  write(t.app_data(), "x");
  Settings next = settings_default();
  // Differs from the default, so the check on the stored record would notice a replacement in
  // spite of the failed write.
  next.record_clipboard = false;
  EXPECT_FALSE(settings_set(*t.app, next, neighbours));
  EXPECT_EQ(stored(), settings_default());
  EXPECT_TRUE(neighbours_log.empty());
}

TEST_F(SettingsSetTest, CommandsThroughTheTable) {
  CommandTable table;
  register_settings_commands(table);
  // The handler refers to the local table, so each call has to be answered before the test
  // returns; `run` sees to that by waiting.
  t.app->set_invoke_handler([&](shell::Call&& c) { return invoke_handler(table, *t.app, std::move(c)); });
  // Sends one command through the app and blocks until its answer is there, so the commands below
  // run strictly one after another.
  auto run = [&](std::string cmd, std::string args) {
    auto p = testing::make_call(std::move(cmd), std::move(args));
    t.app->invoke(std::move(p.call));
    return p.answer.get();
  };
  // Missing keys take the defaults, not the current values.
  auto set = run("settings_set", R"({"settings":{"wheelKey":"alt+z","galleryKey":"alt+c","historyLimit":7}})");
  ASSERT_FALSE(set);  // alt+z is the Notes shortcut
  // The same call without the wheel key, which falls back to the default alt+q and no longer
  // clashes.
  ASSERT_TRUE(run("settings_set", R"({"settings":{"galleryKey":"alt+c","historyLimit":7}})"));
  Settings want = settings_default();
  want.gallery_key = "alt+c";
  // The 7 that was sent is raised to the minimum.
  want.history_limit = 20;
  EXPECT_EQ(stored(), want);
  // Both of these fail while the record is decoded, before settings_set runs: the limit can't be
  // negative, and null isn't a flag.
  EXPECT_FALSE(run("settings_set", R"({"settings":{"historyLimit":-3}})"));
  EXPECT_FALSE(run("settings_set", R"({"settings":{"recordClipboard":null}})"));

  // Off to begin with, so that the command is what turns it on.
  t.desktop->autostart_enabled = false;
  ASSERT_TRUE(run("autostart_set", R"({"on":true})"));
  EXPECT_TRUE(t.desktop->autostart_enabled);
  auto got = run("settings_get", "{}");
  ASSERT_TRUE(got);
  // Still the record saved above: the two failed calls changed nothing.
  EXPECT_EQ((*got)["settings"], settings_to_json(want));
  EXPECT_EQ((*got)["startWithWindows"], true);
  EXPECT_EQ((*got)["wheelKeys"][4], Json::array({"alt+Backquote", "Alt + ` (left of 1)"}));
  EXPECT_EQ((*got)["searchKeys"].size(), 4u);
  std::vector<std::string> keys;
  for (auto& [k, v] : got->items()) keys.push_back(k);
  // Compares the order as well as the names, so a new key in settings_get has to be added at its
  // place here.
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "wheelKeys", "galleryKeys", "searchKeys", "startWithWindows",
                                            "videoToolsReady", "videoToolsDownload", "unregistered",
                                            "excludedAppsScoped", "keys"}));
  EXPECT_EQ((*got)["excludedAppsScoped"], false) << "the simulated clipboard names every copy's program";
  // This build fetches no FFmpeg: the page offers no download.
  EXPECT_EQ((*got)["videoToolsDownload"], false);
  // How each key reaches the program: the simulated desktop grabs them, and has no switch.
  EXPECT_EQ((*got)["keys"]["each"]["wheel"]["route"], "grab");
  EXPECT_EQ((*got)["keys"]["each"]["wheel"]["bound"], true);
  EXPECT_EQ((*got)["keys"]["desktopSwitch"]["offered"], false);
  // The switch of a desktop route is refused where there is none.
  auto no_switch = run("keys_desktop_set", R"({"on":true})");
  ASSERT_FALSE(no_switch);
  EXPECT_EQ(no_switch.error(), "This desktop has no keyboard settings Ostrolune can write to");
  t.desktop->autostart_error = "no entry";
  auto failed = run("autostart_set", R"({"on":false})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no entry");
  // settings_get doesn't fail when the autostart service answers with an error; it reports false.
  EXPECT_EQ((*run("settings_get", "{}"))["startWithWindows"], false);
}

TEST_F(SettingsSetTest, VideoToolsFollowTheToolsFolderAndThePath) {
  platform::testing::ScopedEnv env;
  // Points the path at a folder that doesn't exist, so an ffmpeg installed on the machine can't
  // make the first check true.
  env.set("PATH", (t.app_data() / "nowhere").string());
  EXPECT_FALSE(video_tools_ready(*t.app));
  // An empty file is enough in the tools folder. The answer has to change within the same app, so
  // the earlier false must not stick.
  write(t.app_data() / "tools" / "ffmpeg", "");
  EXPECT_TRUE(video_tools_ready(*t.app));
}

// The look at the tools that starts with the program runs "ffmpeg -version", which can take a
// second; settings_get answers meanwhile from whether there is an FFmpeg to run, and from the
// look's own answer once it has ended.
TEST_F(SettingsSetTest, SettingsGetDoesntWaitForTheLookAtTheTools) {
  using namespace std::chrono_literals;
  const fs::path bin = t.dir.path() / "bin";
  // "-version" says it runs, waits while `hold` is there, then exits with the code in `rc`.
  write(bin / "ffmpeg",
        "#!/bin/sh\nPATH=/usr/bin:/bin\nd=$(dirname \"$0\")\n: >\"$d/started\"\n"
        "while [ -e \"$d/hold\" ]; do sleep 0.01; done\nexit \"$(cat \"$d/rc\")\"\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  // An exit code other than 0, so the finished look has to say that this ffmpeg doesn't work.
  write(bin / "rc", "3");
  // Has to exist before the look starts, or the script would run straight through and there would
  // be no waiting to observe.
  write(bin / "hold", "");
  media::testing::PathGuard path(bin.string());
  // An answer remembered from an earlier test could otherwise stand in for running the script.
  media::forget_video_tools();
  start_video_tools_look(*t.app);
  // Waits up to 20 seconds for the script's "started" file. From then on the look is known to be
  // under way, held by "hold".
  for (auto until = std::chrono::steady_clock::now() + 20s;
       !fs::exists(bin / "started") && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(bin / "started")) << "the look at the tools did not start";

  // Runs on another thread so that a settings_get that blocks can be noticed after 10 seconds
  // instead of stopping the test.
  auto first = std::async(std::launch::async, [&] { return settings_get(*t.app)["videoToolsReady"]; });
  const bool answered = first.wait_for(10s) == std::future_status::ready;
  // Removed before the result is checked: if settings_get did wait, this lets the script end, so
  // first.get() below can return.
  fs::remove(bin / "hold");
  EXPECT_TRUE(answered) << "settings_get waited for \"ffmpeg -version\"";
  // The quick answer only asks whether there is a program, so it is true even though this one will
  // exit with 3.
  EXPECT_EQ(first.get(), true) << "an ffmpeg is on the path";

  // Once the look has ended, its answer: "-version" failed.
  bool later = true;
  // The look's thread marks itself done some time after the script has exited, so the answer is
  // polled until it turns false or 20 seconds are over.
  for (auto until = std::chrono::steady_clock::now() + 20s; later && std::chrono::steady_clock::now() < until;) {
    later = settings_get(*t.app)["videoToolsReady"].get<bool>();
    if (later) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(later);
  // Keeps this failed answer from reaching the tests that follow.
  media::forget_video_tools();
}

// Long conversions run on the blocking pool without holding the task workers, so the other
// commands still answer at once; settings_get answers from the remembered tools check.
TEST_F(SettingsSetTest, EightLongRunsLeaveTheOtherCommandsFree) {
  using namespace std::chrono_literals;
  // The fixture doesn't manage the activity and savings records, so they are added here for the
  // runs and for activity_list.
  t.app->states().manage<runner::Activity>(runner::load_activity(t.app_data() / runner::kActivityFile));
  t.app->states().manage<runner::Savings>(runner::load_savings(t.app_data() / runner::kSavingsFile, 1'700'000'000));
  const media::testing::StandIn slow(t.app_data() / "tools");
  slow.set("hold", "");
  media::forget_video_tools();
  CommandTable table;
  register_all_commands(table);
  register_engines(*t.app);
  t.app->set_invoke_handler([&](shell::Call&& c) { return invoke_handler(table, *t.app, std::move(c)); });

  const fs::path work = t.dir.path() / "work";
  std::vector<std::future<Answer>> runs;
  // Each clip is a call of its own, so eight runs are open at once. The futures are kept and
  // collected only after the other commands have been timed.
  for (int i = 0; i < 8; ++i) {
    const fs::path clip = work / ("clip" + std::to_string(i) + ".mp4");
    write(clip, "x");
    auto p = testing::make_call("run_choice", Json({{"id", "vid:webm"}, {"paths", {clip.string()}}}).dump());
    runs.push_back(std::move(p.answer));
    t.app->invoke(std::move(p.call));
  }
  for (auto until = std::chrono::steady_clock::now() + 20s; slow.started() < 8 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  // The timings below mean something only if all eight conversions are really in progress.
  ASSERT_EQ(slow.started(), 8) << "the eight runs did not all start";

  for (const char* command : {"settings_get", "activity_list", "settings_get", "activity_list"}) {
    auto p = testing::make_call(command, "{}");
    // Taken before invoke, so the time spent handing the call over counts too.
    const auto start = std::chrono::steady_clock::now();
    t.app->invoke(std::move(p.call));
    // Gives up after 5 seconds, so a command stuck behind the runs fails the test instead of
    // hanging it; the real demand is the 100 ms below.
    ASSERT_EQ(p.answer.wait_for(5s), std::future_status::ready) << command << " waited for the runs";
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(p.answer.get()) << command;
    EXPECT_LT(took, 100ms) << command;
    std::cout << command << " answered in " << took.count() / 1000.0 << " ms during eight runs\n";
  }

  // Lets all eight runs finish; each must still succeed after having been held.
  fs::remove(slow.dir() / "hold");
  for (auto& run : runs) {
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    auto answer = run.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["message"], "Done: 1 file.");
  }
  media::forget_video_tools();
}

}  // namespace
}  // namespace ostl::app
