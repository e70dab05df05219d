/*
 * Runs the search subsystem end to end inside a headless test app: loading the saved index,
 * rebuilding it, placing the window, and acting on or dragging a hit. Most tests go through one
 * fixture that registers settings, index and commands, then calls commands by name with JSON, as
 * the page does. Builds run apart from the calling thread, so a test waits for the index's
 * building flag to clear before it looks at the results. Where a build must be caught while it
 * runs, the test holds the settings lock, which the build needs before it can go on.
 */
#include "search/search.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "common/commands.hpp"
#include "common/settings.hpp"
#include "common/testing.hpp"
#include "core/clock.hpp"
#include "platform/services.hpp"
#include "platform/testing.hpp"
#include "search/commands.hpp"
#include "search/index_file.hpp"
#include "shell/headless/headless_host.hpp"

namespace ostl::search {
namespace {

namespace fs = std::filesystem;
using common::testing::TestApp;
using common::testing::write;

struct SearchApp {
  TestApp t;
  common::CommandTable table;
  SearchApp() {
    // The settings have to be registered before any build starts, because a build reads them and
    // throws when there are none.
    t.app->states().manage<common::Store>(common::Store{t.app_data() / "settings.json", common::settings_default()});
    load_index(*t.app, t.app_data());
    register_commands(table);
    fs::create_directories(t.desktop->home);
  }
  Index& index() { return *search_index(*t.app); }
  // The cast is unchecked: it relies on the test app being made with a headless host.
  shell::HeadlessHost& host() { return static_cast<shell::HeadlessHost&>(t.app->host()); }
  // Each call creates a window from the app's own definitions, so a test calls it once per label
  // and keeps the reference. An unknown label throws, which fails the test at once.
  shell::Window& window(std::string_view label) {
    for (const auto& def : t.app->context().windows) {
      if (def.label == label) return t.app->create_window(def);
    }
    throw std::logic_error("no such window");
  }
  // Runs a command as if the "search" window had sent it. Arguments that don't decode come back as
  // an error answer, just like a refusal by the command itself. The name must be registered, since
  // the result of the lookup is used unchecked.
  common::Answer call(std::string_view name, std::string_view json) {
    const common::CommandSpec* spec = table.find(name);
    auto args = common::decode_args(*spec, table, json);
    if (!args) return std::unexpected(args.error());
    std::string label = "search";
    common::Context ctx{*t.app, label};
    return (*table.body(name))(*args, ctx);
  }
  // Waits for the running build to end (the flag is the build's own signal).
  bool build_ended() {
    // The limit turns a stuck build into a failed assertion instead of a test run that hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (index().building()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

TEST(SearchThread, LoadStep) {
  struct Case {
    const char* what;
    // No value means that no file is written at all; an empty string writes a file of zero bytes.
    std::optional<std::string> file;
    std::int64_t built_at;
    std::size_t entries;
    std::chrono::seconds wait;
    bool bad_copy;
  };
  // The first line of the file is the build time and each later line is an entry. In the truncated
  // case the second entry breaks off after two fields: the whole entry before it is kept (1
  // entry), but the time is reported as 0 and the wait is the one for an empty index, so a rebuild
  // comes soon.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, 0, 0, kFirstWaitEmpty, false},
      {"empty file", "", 0, 0, kFirstWaitEmpty, false},
      {"only a time", "1700000000\n", 1700000000, 0, kFirstWaitLoaded, false},
      {"entries", "5\nf\t1\t2\t/a\nd\t1\t0\t/b\n", 5, 2, kFirstWaitLoaded, false},
      {"truncated file: kept as .bad and rebuilt soon", "5\nf\t1\t2\t/a\nd\t1", 0, 1, kFirstWaitEmpty, true},
      {"a path that is not UTF-8 is kept", "5\nf\t1\t2\t/\xfe\n", 5, 1, kFirstWaitLoaded, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new app for each case, so an index loaded by one can't be seen by the next.
    SearchApp s;
    const fs::path file = s.t.app_data() / kIndexFile;
    if (c.file) write(file, *c.file);
    EXPECT_EQ(search_load_step(*s.t.app), c.wait);
    EXPECT_EQ(s.index().built_at(), c.built_at);
    EXPECT_EQ(s.index().snapshot()->size(), c.entries);
    EXPECT_EQ(fs::exists(s.t.app_data() / "search-index.txt.bad"), c.bad_copy);
  }
}

// The saved file can be read after a build has already published. The loader must then leave both
// the list and its time alone: 99 stays, not the file's 5, and the wait is still the one for a
// loaded index.
TEST(SearchThread, ABuildThatFinishedFirstWins) {
  SearchApp s;
  write(s.t.app_data() / kIndexFile, "5\nf\t1\t2\t/from-file\n");
  auto built = std::make_shared<IndexList>();
  built->add("/from-build", false, 0, 0);
  s.index().publish(built);
  s.index().set_built_at(99);
  EXPECT_EQ(search_load_step(*s.t.app), kFirstWaitLoaded);
  EXPECT_EQ((*s.index().snapshot())[0].path(), "/from-build");
  EXPECT_EQ(s.index().built_at(), 99);
}

TEST(Rebuild, BuildsWritesAndPublishes) {
  SearchApp s;
  write(s.t.desktop->home / "Docs" / "plan.txt", "x");
  ASSERT_TRUE(s.call("search_rebuild", "{}").has_value());
  ASSERT_TRUE(s.build_ended());
  const auto list = s.index().snapshot();
  // The two entries are the folder Docs and the file in it; the home folder itself is not listed.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_GT(s.index().built_at(), 0);
  const std::string text = common::testing::read(s.t.app_data() / kIndexFile);
  // A "p" line names a folder, with its closing slash, and the entries after it carry only their
  // own names. The file's line therefore ends in a tab and "plan.txt", not in the full path.
  EXPECT_NE(text.find("p\t\t\t" + (s.t.desktop->home / "Docs").string() + "/\nf\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\tplan.txt\n"), std::string::npos) << text;
  // What was written reads back as what was published.
  LoadedIndex back = load_index_file(s.t.app_data() / kIndexFile);
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(back.list->size(), 2u);
  // The build wrote the postings beside it, and a load takes them instead of building them.
  EXPECT_TRUE(fs::exists(grams_file_path(s.t.app_data() / kIndexFile)));
  EXPECT_TRUE(back.grams_read);
  // Compares the postings read from disk with those of the published list, so a stale or misread
  // file beside the index would show here.
  EXPECT_EQ(back.list->name_grams(), list->name_grams());
}

// Through the commands, as the page uses them: a home folder that is a link to the real one is
// searched, and a name that is not UTF-8 is found, shown repaired and acted on by its own bytes.
TEST(Rebuild, LinkedHomeAndNamesThatAreNotUtf8) {
  SearchApp s;
  s.window("search");
  const fs::path home = s.t.desktop->home;
  const fs::path real = home.parent_path() / "real-home";
  // The fixture has already made home a plain folder; it must go before a link can take its name.
  fs::remove_all(home);
  write(real / "Docs" / "plan.txt", "x");
  const fs::path odd = real / "Docs" / "caf\xe9 plan.txt";  // Latin-1, as old archives have it
  write(odd, "x");
  // This name also contains the query word, but it starts with a dot, and the answer below is
  // expected to hold only the other two files.
  write(real / ".plan-hidden", "x");
  fs::create_directory_symlink(real, home);
  ASSERT_TRUE(s.call("search_rebuild", "{}").has_value());
  ASSERT_TRUE(s.build_ended());
  auto answer = s.call("search_query", R"({"query":"plan","kind":"all"})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const common::Json& hits = (*answer)["hits"];
  std::map<std::string, std::string> path_of;
  for (const auto& h : hits) path_of[h["name"].get<std::string>()] = h["path"].get<std::string>();
  ASSERT_EQ(path_of.size(), 2u) << answer->dump();
  // The path is given through the link, as the user knows it, not through the folder the link
  // points to.
  EXPECT_EQ(path_of["plan.txt"], (home / "Docs" / "plan.txt").string());
  // The byte E9 can't stand alone in UTF-8, so the shown name carries the replacement character
  // (EF BF BD) in its place. The path comes as a file URI with the byte written as %E9, which
  // keeps it intact through JSON.
  const std::string odd_text = path_of["caf\xef\xbf\xbd plan.txt"];
  const std::string odd_bytes = (home / "Docs" / "caf\xe9 plan.txt").string();
  ASSERT_TRUE(odd_text.starts_with("file:///")) << odd_text;
  EXPECT_NE(odd_text.find("caf%E9%20plan.txt"), std::string::npos) << odd_text;
  // The answer is valid JSON text throughout.
  EXPECT_NO_THROW((void)answer->dump());

  for (const std::string action : {"open", "reveal"}) {
    // The URI goes back exactly as the answer gave it; the command has to turn it into the
    // original bytes to find the file.
    auto done = s.call("search_do", common::Json({{"action", action}, {"path", odd_text}}).dump());
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  ASSERT_TRUE(s.call("search_drag", common::Json({{"path", odd_text}}).dump()).has_value());
  s.host().run_pending();
  ASSERT_EQ(s.host().drags().size(), 1u);
  // Compared as native bytes, so a repaired name would not pass for the real one.
  EXPECT_EQ(s.host().drags()[0].second.native(), odd_bytes);
  EXPECT_FALSE(s.index().building());  // nothing was taken for a file that has gone
  std::lock_guard g(s.t.desktop->mu);
  EXPECT_EQ(s.t.desktop->opened, (std::vector<std::string>{"open:" + odd_bytes, "reveal:" + odd_bytes}));
}

TEST(Rebuild, RacingRequestsStartOneBuild) {
  SearchApp s;
  write(s.t.desktop->home / "a.txt", "x");
  {
    // The first build waits for the settings, so every other request meets a running build.
    auto settings = common::settings_store(*s.t.app).lock();
    search_rebuild_spawn(*s.t.app);
    // The flag must be up as soon as the call returns, not when the build's thread gets going;
    // otherwise a second request could slip in between.
    ASSERT_TRUE(s.index().building());
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) {
      racers.emplace_back([&] {
        search_rebuild_spawn(*s.t.app);
        (void)s.call("search_rebuild", "{}");
      });
    }
    // Joined while the settings are still locked: a request that waited for the running build
    // would never return here.
    for (auto& r : racers) r.join();
    EXPECT_TRUE(s.index().building());
  }
  ASSERT_TRUE(s.build_ended());
  EXPECT_EQ(s.index().snapshot()->size(), 1u);
  // Nothing was queued behind the build: the flag is free at once.
  EXPECT_TRUE(s.index().claim_build());
}

TEST(Rebuild, FlagIsReleasedWhenTheBuildThrows) {
  // The plain test app is used instead of the fixture, which would register the settings.
  TestApp t;  // no settings registered: the build's settings read throws
  load_index(*t.app, t.app_data());
  search_rebuild_spawn(*t.app);
  auto index = search_index(*t.app);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (index->building() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // A flag left set would make later requests believe a build is still running, and the index
  // would not be refreshed again.
  EXPECT_FALSE(index->building());
  EXPECT_TRUE(index->snapshot()->empty());
}

TEST(SearchWindow, PlacedOnThePointersMonitor) {
  struct Case {
    const char* what;
    shell::Point pointer;
    shell::Monitor monitor;
    shell::Point at;
    shell::Size size;
  };
  const shell::Monitor primary{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
  // The window is 780 by 560 times the monitor's scale, centred across, with its top 16% of the
  // monitor's full height down. At scale 1.5 that is 1170 by 840, and 1440 * 0.16 gives 230. On
  // the 700 wide monitor centring would give -40, so the window starts at the left edge instead.
  const std::vector<Case> cases = {
      {"second monitor, scaled", {2500, 100}, {{1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1400}, 1.5},
       {1920 + (2560 - 1170) / 2, 230}, {1170, 840}},
      {"negative bounds", {-1000, -500}, {{-1920, -1080}, {1920, 1080}, {}, {}, 1.0}, {-1920 + 570, -1080 + 172}, {780, 560}},
      {"narrower than the window", {-100, 10}, {{-700, 0}, {700, 500}, {}, {}, 1.0}, {-700, 80}, {780, 560}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchApp s;
    // A fresh build time keeps showing the window from starting a rebuild, which is checked below.
    s.index().set_built_at(s.t.app->clock().now_unix());
    shell::Window& w = s.window("search");
    (void)w.hide();
    s.host().set_monitors({primary, c.monitor});
    s.host().set_cursor(c.pointer);
    search_window_show(*s.t.app);
    EXPECT_TRUE(w.is_visible());
    EXPECT_EQ(w.position(), c.at);
    EXPECT_EQ(w.size(), c.size);
    EXPECT_FALSE(s.index().building());
    // A second press hides it again.
    ASSERT_TRUE(s.call("search_open", "{}").has_value());
    EXPECT_FALSE(w.is_visible());
    EXPECT_EQ(w.position(), c.at);
  }
}

// Where the display sees the pointer only over the program's windows (XWayland), the window opens
// on the monitor of the pointer the desktop locates, not of the display's last reading.
TEST(SearchWindow, OpensOnTheMonitorOfTheLocatedPointer) {
  SearchApp s;
  s.index().set_built_at(s.t.app->clock().now_unix());
  shell::Window& w = s.window("search");
  (void)w.hide();
  s.host().set_monitors({shell::Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0},
                         shell::Monitor{{1920, 0}, {1280, 800}, {1920, 0}, {1280, 800}, 1.0}});
  s.host().set_cursor({100, 100});
  auto pointer = std::make_unique<platform::testing::LocatedPointer>(platform::ScreenPoint{2500, 700});
  // Taken before the move, since the unique_ptr is null afterwards; the object itself lives on in
  // the platform.
  auto& told = *pointer;
  s.t.app->platform().pointer = std::move(pointer);
  search_window_show(*s.t.app);
  EXPECT_EQ(told.located, 1);
  // Located at x = 2500, the pointer is on the second monitor: (1280 - 780) / 2 = 250 across and
  // 800 * 0.16 = 128 down. The display's own reading of (100, 100) would have chosen the first.
  EXPECT_EQ(w.position(), (shell::Point{1920 + 250, 128}));
}

TEST(SearchWindow, StaleIndexIsRebuiltOnShow) {
  // An index exactly kIndexStaleAfter old still counts as fresh. The two ages have to lie on
  // either side of that limit for both outcomes to be tested.
  for (std::int64_t age : {600, 601}) {
    SCOPED_TRACE(age);
    SearchApp s;
    shell::Window& w = s.window("search");
    (void)w.hide();
    s.index().set_built_at(s.t.app->clock().now_unix() - age);
    auto settings = common::settings_store(*s.t.app).lock();  // keeps a started build running
    search_window_show(*s.t.app);
    EXPECT_EQ(s.index().building(), age > kIndexStaleAfter);
    // Released by hand before the wait: a started build needs this lock and could not end while
    // the test holds it.
    settings.lock().unlock();
    ASSERT_TRUE(s.build_ended());
  }
}

TEST(SearchDo, Actions) {
  SearchApp s;
  shell::Window& search = s.window("search");
  shell::Window& main = s.window("main");
  const std::string file = (s.t.desktop->home / "plan.txt").string();
  write(file, "x");
  const std::string gone = (s.t.desktop->home / "gone.txt").string();
  // Leaves the path member out when there is none, which the command answers differently from an
  // empty path.
  auto args = [](std::string_view action, const std::optional<std::string>& path) {
    common::Json j = {{"action", action}};
    if (path) j["path"] = *path;
    return j.dump();
  };
  struct Case {
    std::string action;
    std::optional<std::string> path;
    std::optional<std::string> answer;  // else the error below
    std::string error;
    bool hidden;
  };
  const std::string moved = "That file has moved or been deleted. Updating the list\u2026";
  // The rows pin the order of the checks: "hide" needs no path, then a path must be given, then
  // the file must exist, and only then is the action looked at. So "nonsense" on a gone file
  // reports the file, while "OPEN" on a real one is unknown, as case counts.
  const std::vector<Case> cases = {
      {"hide", std::nullopt, "", "", true},
      {"open", std::nullopt, std::nullopt, "Pick a file first", false},
      {"Hide", std::nullopt, std::nullopt, "Pick a file first", false},
      {"OPEN", file, std::nullopt, "Unknown action", false},
      {"nonsense", gone, std::nullopt, moved, false},
      {"copy", gone, std::nullopt, moved, false},
      {"open", "", std::nullopt, moved, false},
      {"copy", file, "Path copied", "", false},
      {"open", file, "", "", true},
      {"reveal", file, "", "", true},
      {"change", file, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " " + c.path.value_or("(none)"));
    // Shown again for each row, because the row before may have hidden it.
    ASSERT_TRUE(search.show());
    // A row with a gone file promises an updated list, so any build it started is waited out
    // first.
    ASSERT_TRUE(s.build_ended());
    auto got = s.call("search_do", args(c.action, c.path));
    if (c.answer) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, common::Json(*c.answer));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_EQ(!search.is_visible(), c.hidden);
  }
  ASSERT_TRUE(s.build_ended());
  {
    // The block frees the mutex before the next command, which records into the same desktop.
    std::lock_guard g(s.t.desktop->mu);
    EXPECT_EQ(s.t.desktop->clipboard_text, file);
    EXPECT_EQ(s.t.desktop->opened, (std::vector<std::string>{"open:" + file, "reveal:" + file}));
    EXPECT_TRUE(main.is_visible());
    // A file manager that takes the item selects it; the folder alone is opened only without one.
    s.t.desktop->file_manager_shows_items = true;
    s.t.desktop->opened.clear();
  }
  ASSERT_TRUE(search.show());
  auto shown = s.call("search_do", args("reveal", file));
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_FALSE(search.is_visible());
  std::lock_guard g(s.t.desktop->mu);
  EXPECT_EQ(s.t.desktop->opened, (std::vector<std::string>{"show:" + file}));
}

TEST(SearchDrag, RefusesAGoneFileAndHandsTheRestToTheHost) {
  SearchApp s;
  s.window("search");
  const std::string file = (s.t.desktop->home / "plan.txt").string();
  write(file, "x");
  auto gone = s.call("search_drag", R"({"path":"/no/such/file"})");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "That file has moved or been deleted");
  // Unlike search_do, a refused drag starts no rebuild.
  EXPECT_FALSE(s.index().building());
  auto ok = s.call("search_drag", common::Json({{"path", file}}).dump());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, common::Json(nullptr));
  // The drag starts only on the main loop, after the answer.
  EXPECT_TRUE(s.host().drags().empty());
  s.host().run_pending();
  ASSERT_EQ(s.host().drags().size(), 1u);
  EXPECT_EQ(s.host().drags()[0].first, "search");
  EXPECT_EQ(s.host().drags()[0].second, fs::path(file));
  // A file that goes between the answer and the drag: no drag, no message.
  ASSERT_TRUE(s.call("search_drag", common::Json({{"path", file}}).dump()).has_value());
  fs::remove(file);
  s.host().run_pending();
  // The file is checked again when the drag is due, so the count stays at the one earlier drag.
  EXPECT_EQ(s.host().drags().size(), 1u);
}

}  // namespace
}  // namespace ostl::search
