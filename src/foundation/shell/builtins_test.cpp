/*
 * Drives the "shell:" services from end to end: an App built on a simulated desktop and a headless
 * host receives calls through invoke(), as a page's calls would arrive. Each test builds its own
 * Fixture, primes or reads the shared Desktop object, and compares the Answer with what that
 * desktop recorded or handed out. The value or error in the Answer shows whether a call was
 * granted or refused.
 */
#include "shell/builtins.hpp"

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "platform/sim/sim.hpp"
#include "shell/app.hpp"
#include "shell/headless/headless_host.hpp"

namespace ostl::shell {
namespace {

namespace fs = std::filesystem;

// The directory carries the process id, so test processes running at the same time don't share
// files. The desktop is a shared pointer because the services built from it and the tests both use
// it.
struct Fixture {
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::unique_ptr<App> app;
  fs::path dir;

  Fixture() {
    dir = fs::temp_directory_path() / ("ostl-builtins-" + std::to_string(core::current_process_id()));
    fs::create_directories(dir);
    desktop->config_home = dir;
    AppParts parts;
    parts.services = std::make_unique<platform::Services>(platform::sim::make_sim_services(desktop));
    parts.host = std::make_unique<HeadlessHost>();
    AppContext c;
    c.assets = std::make_shared<MapAssetTable>();
    app = std::make_unique<App>(std::move(c), std::move(parts));
  }
  ~Fixture() { fs::remove_all(dir); }

  // Turns the callback style into a plain return value by blocking on the future. respond refers
  // to the local promise, so the call must be answered before this returns; a call that is never
  // answered hangs the test.
  Answer call(std::string name, std::string args) {
    std::promise<Answer> done;
    Call c;
    c.command = std::move(name);
    c.args_json = std::move(args);
    c.window = "main";
    c.respond = [&done](Answer a) { done.set_value(std::move(a)); };
    app->invoke(std::move(c));
    return done.get_future().get();
  }
};

TEST(ShellBuiltins, OpenerTakesOnlyTheAllowedSchemes) {
  Fixture f;
  struct Case {
    std::string url;
    bool opened;
  };
  for (const Case& c : {Case{"https://example.org/x", true}, Case{"mailto:a@b.c", true},
                        Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false}}) {
    auto answer = f.call("shell:open_url", nlohmann::json{{"url", c.url}}.dump());
    EXPECT_EQ(answer.has_value(), c.opened) << c.url;
  }
  // Only the two accepted addresses are recorded, in call order, so a refused one never reached
  // the desktop.
  EXPECT_EQ(f.desktop->opened, (std::vector<std::string>{"url:https://example.org/x", "url:mailto:a@b.c"}));
  EXPECT_TRUE(f.call("shell:reveal", R"({"paths":["/tmp/a b.txt"]})"));
  EXPECT_EQ(f.desktop->opened.back(), "reveal:/tmp/a b.txt");
  EXPECT_FALSE(f.call("shell:open_url", R"({"url":5})"));
}

TEST(ShellBuiltins, PickedFilesJoinTheAssetScope) {
  Fixture f;
  const fs::path a = f.dir / "a.mp4", b = f.dir / "b.mp4";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  EXPECT_FALSE(f.app->asset_scope().allowed(a));

  f.desktop->next_open_files = std::vector<fs::path>{a, b};
  auto many = f.call("shell:dialog_open", R"({"options":{"multiple":true}})");
  ASSERT_TRUE(many);
  EXPECT_EQ(*many, nlohmann::ordered_json::array({a.string(), b.string()}));
  EXPECT_TRUE(f.app->asset_scope().allowed(a));
  EXPECT_TRUE(f.app->asset_scope().allowed(b));

  f.desktop->next_open_files = std::vector<fs::path>{a};
  auto one = f.call("shell:dialog_open", R"({"options":{}})");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, nlohmann::ordered_json(a.string()));

  // No new pick is primed here, so the dialog counts as cancelled, which is a successful null and
  // not an error.
  auto cancelled = f.call("shell:dialog_open", R"({"options":{}})");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());

  f.desktop->next_pick_folder = f.dir;
  auto folder = f.call("shell:dialog_open", R"({"options":{"directory":true}})");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, nlohmann::ordered_json(f.dir.string()));
}

TEST(ShellBuiltins, UnknownShellNamesAreNotFound) {
  Fixture f;
  auto answer = f.call("shell:close_window", "{}");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), command_not_found_text("shell:close_window"));
}

}  // namespace
}  // namespace ostl::shell
