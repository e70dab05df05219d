/*
 * Runs the App on a headless host with default-made platform services. The first test goes all the
 * way: run() holds the test's thread while a second thread posts commands to the page server over
 * HTTP and then ends the loop. The others look at single rules, such as a failing set-up, a call
 * nobody handles, the order of teardown and fresh keys. The last one checks the asset scope
 * against real files in a temporary folder.
 */
#include "shell/app.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/services.hpp"
#include "shell/headless/headless_host.hpp"

namespace ostl::shell {
namespace {

AppContext context() {
  AppContext c;
  WindowDef main;
  main.label = "main";
  main.page = "index.html";
  main.size = {1120, 760};
  // The gallery starts as a copy of main, so it shares the size and differs in label, page and
  // visibility. Its page has no asset below: the tests check its address but never fetch it.
  WindowDef gallery = main;
  gallery.label = "gallery";
  gallery.page = "gallery.html";
  gallery.visible = false;
  c.windows = {main, gallery};
  c.assets = std::make_shared<MapAssetTable>(
      std::map<std::string, std::string, std::less<>>{{"/index.html", "main page"}}, std::vector<HashRecord>{});
  return c;
}

// `host` is borrowed: the App owns the object, so the pointer is good only while `app` lives.
struct Built {
  HeadlessHost* host = nullptr;
  std::unique_ptr<App> app;
};

Built build() {
  Built b;
  auto host = std::make_unique<HeadlessHost>();
  // The pointer has to be taken before ownership moves into the parts.
  b.host = host.get();
  AppParts parts;
  parts.services = std::make_unique<platform::Services>();
  parts.host = std::move(host);
  b.app = std::make_unique<App>(context(), std::move(parts));
  return b;
}

TEST(App, RunCreatesWindowsRunsSetupAndServesCommands) {
  auto [host, app] = build();
  EXPECT_EQ(app->channel_key().size(), 20u);
  EXPECT_TRUE(app->origin().empty());
  app->set_invoke_handler([](Call&& call) {
    // Declines without responding, which leaves the not-found answer to the App. The match is
    // exact, so "Settings_get" is declined.
    if (call.command != "settings_get") return false;
    call.respond(Json{{"window", call.window}});
    return true;
  });
  std::vector<std::string> window_events;
  app->set_window_event_handler([&](App&, WindowEvent& ev) { window_events.push_back(ev.label); });
  std::string answers;
  std::thread client;
  app->set_setup([&](App& a) -> std::expected<void, std::string> {
    EXPECT_NE(a.window("main"), nullptr);
    EXPECT_NE(a.window("gallery"), nullptr);
    EXPECT_EQ(host->url_of("gallery"), a.origin() + "/gallery.html");
    EXPECT_TRUE(a.origin().starts_with("http://127.0.0.1:"));
    // The port is known only once run() has started the server, and run() blocks this thread, so
    // the client starts from the set-up on a thread of its own. The origin and key are copied for
    // it; `answers` is shared and is read only after the join.
    client = std::thread([&a, &answers, origin = a.origin(), key = a.channel_key()] {
      httplib::Client c(origin);
      // The handler echoes the window name, so the expected body shows that this header ends up in
      // the call.
      httplib::Headers h{{"X-Ostrolune-Key", key}, {"X-Ostrolune-Window", "gallery"}};
      for (const char* name : {"settings_get", "Settings_get"}) {
        auto r = c.Post(std::string("/ipc/") + name, h, "{}", "application/json");
        answers += r ? std::to_string(r->status) + " " + r->body + "\n" : "no answer\n";
      }
      // Ending the loop is left to the main thread, and is asked for only after both answers have
      // been noted.
      a.post_main([&a] { a.quit(4); });
    });
    a.host().post_main([&a] { (void)a.window("gallery")->set_focus(); });
    return {};
  });
  EXPECT_EQ(app->run(), 4);
  // Joining first makes the client's writes to `answers` visible here.
  client.join();
  EXPECT_EQ(answers, "200 {\"window\":\"gallery\"}\n422 Command Settings_get not found\n");
  // main got the focus when created; set_focus moved it to gallery. All went to the handler.
  EXPECT_EQ(window_events, (std::vector<std::string>{"main", "main", "gallery"}));
}

TEST(App, SetupErrorEndsRunWithFatalCode) {
  auto [host, app] = build();
  app->set_setup([](App&) -> std::expected<void, std::string> { return std::unexpected(std::string("no store")); });
  testing::internal::CaptureStderr();
  EXPECT_EQ(app->run(), 101);
  // Searched for rather than compared, because run() puts its own words in front of the error.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no store"), std::string::npos);
}

TEST(App, InvokeWithoutHandlerAnswersNotFound) {
  auto [host, app] = build();
  std::optional<Answer> got;
  // No run() is needed: with no handler set, the refusal is given before invoke() returns, so
  // `got` can be checked at once.
  app->invoke(Call{"clip_list", "{}", "main", [&](Answer a) { got = std::move(a); }});
  ASSERT_TRUE(got);
  // The outer optional says that an answer came, the inner value whether it was a success.
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error(), command_not_found_text("clip_list"));
  EXPECT_NE(got->error().find("clip_list"), std::string::npos);
}

// Teardown hooks run last-added-first, while the states (and so what threads use) still exist.
TEST(App, TeardownHooksRunInReverseBeforeStatesGo) {
  struct Tracked {
    explicit Tracked(std::vector<std::string>* l) : log(l) {}
    ~Tracked() { log->push_back("state gone"); }
    std::vector<std::string>* log;
    int value = 7;
  };
  // Declared outside the block, because the destructor of Tracked still writes to it while the App
  // goes away.
  std::vector<std::string> log;
  {
    auto [host, app] = build();
    app->states().manage<Tracked>(&log);
    App& a = *app;
    for (const char* name : {"first", "second"}) {
      a.on_teardown([&a, &log, name] {
        // Reading 7 through the states shows that the object is still alive when the hook runs.
        log.push_back(name + std::string(":") +
                      std::to_string(a.states().get<Tracked>().with([](Tracked& t) { return t.value; })));
      });
    }
  }
  EXPECT_EQ(log, (std::vector<std::string>{"second:7", "first:7", "state gone"}));
}

TEST(App, KeysDifferBetweenApps) {
  auto a = build();
  auto b = build();
  // Each key comes from 16 random bytes, so an equal pair by chance is out of the question in
  // practice.
  EXPECT_NE(a.app->channel_key(), b.app->channel_key());
}

TEST(AssetScope, ExactCanonicalFilesOnly) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("ostl-scope-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "a.mp4") << "x";
  std::ofstream(dir / "b.mp4") << "x";
  fs::create_symlink(dir / "a.mp4", dir / "link.mp4");
  AssetScope scope;
  // This resolves to a.mp4 in the folder itself. `sub` has to exist, since the path is walked
  // through it before going up again.
  scope.allow(dir / "sub" / ".." / "a.mp4");
  scope.allow(dir / "missing.mp4");
  EXPECT_TRUE(scope.allowed(dir / "a.mp4"));
  EXPECT_TRUE(scope.allowed(dir / "link.mp4")) << "a link resolves to the allowed file";
  EXPECT_FALSE(scope.allowed(dir / "b.mp4"));
  // Allowing a file does not allow the folder that holds it.
  EXPECT_FALSE(scope.allowed(dir));
  EXPECT_FALSE(scope.allowed(dir / "missing.mp4"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostl::shell
