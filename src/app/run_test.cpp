// Starts the built program on the headless host and talks to it over HTTP on 127.0.0.1.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <iostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/encode.hpp"
#include "common/testing.hpp"
#include "core/paths.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "media/test_support.hpp"

namespace ostl::app {

using namespace common;
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (const std::string& entry : core::environment_entries()) {
    bool replaced = false;
    for (const auto& [k, v] : set) replaced = replaced || entry.starts_with(k + "=");
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

// The built program, or why a test can't run it.
std::expected<fs::path, std::string> built_program() {
  const char* build = std::getenv("OSTL_BUILD_DIR");
  if (!build) return std::unexpected("OSTL_BUILD_DIR is not set");
  fs::path program = fs::path(build) / "ostrolune";
  if (!fs::exists(program)) return std::unexpected(program.string() + " is not built");
  return program;
}

// A session's folders of the program's own (config, runtime, home) and the environment naming them.
struct ProgramHome {
  testing::TempDir tmp;
  fs::path config = tmp.path() / "config", run = tmp.path() / "run", home = tmp.path() / "home";
  std::vector<std::string> env;
  ProgramHome() {
    for (const auto& d : {config, run, home}) fs::create_directories(d);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    env = environment_with({{"XDG_CONFIG_HOME", config.string()}, {"XDG_RUNTIME_DIR", run.string()},
                            {"HOME", home.string()}, {"TMPDIR", tmp.path().string()}});
  }
};

httplib::Result post(int port, const std::string& command, const std::string& key, const std::string& body = "{}") {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  httplib::Headers headers{{"X-Ostrolune-Key", key}, {"X-Ostrolune-Window", "main"}};
  return client.Post(("/ipc/" + command).c_str(), headers, body, "application/json");
}

TEST(HeadlessRun, ServesCommandsKeepsOneInstanceAndEndsOnSigterm) {
  const auto built = built_program();
  if (!built) GTEST_SKIP() << built.error();
  const fs::path& program = *built;

  ProgramHome h;
  const auto& [tmp, config, run, home, env] = h;

  // The usual umask: the program's files must still be private.
  const unsigned mask = core::files::set_creation_mask(022);
  auto first = core::RunningProcess::start(program, {"--headless"}, env);
  core::files::set_creation_mask(mask);
  ASSERT_TRUE(first) << first.error();
  auto line = first->read_line(20s);
  ASSERT_TRUE(line) << "no address line";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#key=([A-Za-z0-9._~%-]+))"))) << *line;
  const int port = std::stoi(m[1]);
  const std::string key = core::encode::percent_decode(m[2].str());
  ASSERT_EQ(key.size(), 20u);

  // An empty folder: the start writes no store file.
  const fs::path data = config / "com.ostrolune.app";
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  auto got = post(port, "settings_get", key);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200) << got->body;
  EXPECT_NE(got->body.find(R"("settings":{"wheelKey":"alt+q","galleryKey":"alt+v")"), std::string::npos) << got->body;
  auto same = post(port, "settings_set", key, R"({"settings":{"wheelKey":"alt+v"}})");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 422);
  EXPECT_EQ(same->body, "The wheel and the gallery need different shortcuts");
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  auto set = post(port, "settings_set", key, R"({"settings":{"historyLimit":100000,"saveCopies":false}})");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200) << set->body;
  auto again = post(port, "settings_get", key);
  ASSERT_TRUE(again);
  EXPECT_NE(again->body.find(R"("historyLimit":5000)"), std::string::npos) << again->body;
  EXPECT_NE(again->body.find(R"("saveCopies":false)"), std::string::npos) << again->body;
  EXPECT_TRUE(fs::exists(data / "settings.json"));

  auto args_error = post(port, "clip_copy", key, R"({"id":-1})");
  ASSERT_TRUE(args_error);
  EXPECT_EQ(args_error->status, 422);
  EXPECT_NE(args_error->body.find("`id`"), std::string::npos) << args_error->body;

  // Nesting far past the cap is refused where the JSON comes in, and the program goes on.
  auto deep = post(port, "shortcuts_save", key, R"({"list":)" + std::string(70'000, '[') + std::string(70'000, ']') + "}");
  ASSERT_TRUE(deep) << "the program ended";
  EXPECT_EQ(deep->status, 422);
  EXPECT_NE(deep->body.find("deeper than 256"), std::string::npos) << deep->body;
  auto alive = post(port, "settings_get", key);
  ASSERT_TRUE(alive) << "the program ended";
  EXPECT_EQ(alive->status, 200);

  auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all); };
  EXPECT_EQ(mode(data), 0700u);
  for (const char* f : {"settings.json", "ostrolune.log"}) EXPECT_EQ(mode(data / f), 0600u) << f;

  std::string wrong_key = key;
  wrong_key[0] = wrong_key[0] == 'a' ? 'b' : 'a';
  auto refused = post(port, "settings_get", wrong_key);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  // A second launch hands over and ends at once, printing nothing.
  {
    auto second = core::RunningProcess::start(program, {"--headless", "--hidden"}, env);
    ASSERT_TRUE(second) << second.error();
    auto code = second->wait(10s);
    ASSERT_TRUE(code) << "the second launch did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(second->rest_of_output(), "");
  }
  auto still = post(port, "open_crash_log", key);
  ASSERT_TRUE(still) << "the first instance stopped serving";
  // The set-up has logged, so there is a log to open, and nothing has crashed; without a display
  // nothing opens it, and the answer says where it is.
  EXPECT_EQ(still->status, 422);
  EXPECT_EQ(still->body, "Opening needs the desktop: open " + (data / "ostrolune.log").string() + " by hand.");

  // Starting at log-in needs no display: the entry is really written, and really removed.
  const fs::path entry = config / "autostart" / "ostrolune.desktop";
  auto on = post(port, "autostart_set", key, R"({"on":true})");
  ASSERT_TRUE(on);
  EXPECT_EQ(on->status, 200) << on->body;
  EXPECT_TRUE(fs::exists(entry));
  auto listed = post(port, "settings_get", key);
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->body.find(R"("startWithWindows":true)"), std::string::npos) << listed->body;
  auto off = post(port, "autostart_set", key, R"({"on":false})");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 200) << off->body;
  EXPECT_FALSE(fs::exists(entry));
  // A picker needs the desktop: the answer says so instead of reading as a cancel.
  auto folder = post(port, "shell%3Adialog_open", key, R"({"options":{"directory":true}})");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->status, 422);
  EXPECT_EQ(folder->body, "Choosing a folder needs the desktop: type its path");

  std::ifstream log(config / "com.ostrolune.app" / "ostrolune.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("] starting v0.2.53\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("] started\n"), std::string::npos) << text.str();

  ASSERT_TRUE(first->request_stop());
  auto code = first->wait(10s);
  ASSERT_TRUE(code) << "SIGTERM did not end the program";
  EXPECT_EQ(*code, 0);
}

// A session manager's SIGTERM during two long conversions: the children end, their temporary
// outputs go, nothing is published, and the process is gone within 3 seconds.
TEST(HeadlessRun, SigtermDuringTwoConversionsEndsWithinThreeSecondsLeavingNothing) {
  const auto built = built_program();
  if (!built) GTEST_SKIP() << built.error();
  const fs::path& program = *built;

  ProgramHome h;
  const auto& [tmp, config, run, home, env] = h;
  const fs::path work = tmp.path() / "work";
  fs::create_directories(work);
  // A stand-in FFmpeg in the tools folder that writes part of each output and then waits.
  const media::testing::StandIn slow(config / "com.ostrolune.app" / "tools");
  slow.set("hold", "");
  for (const char* name : {"one.mp4", "two.mp4"}) testing::write(work / name, "x");

  auto app = core::RunningProcess::start(program, {"--headless"}, env);
  ASSERT_TRUE(app) << app.error();
  auto line = app->read_line(20s);
  ASSERT_TRUE(line) << "no address line";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#key=([A-Za-z0-9._~%-]+))"))) << *line;
  const int port = std::stoi(m[1]);
  const std::string key = core::encode::percent_decode(m[2].str());

  std::vector<std::thread> calls;
  for (const char* name : {"one.mp4", "two.mp4"}) {
    const std::string body = R"({"id":"vid:webm","paths":[")" + (work / name).string() + R"("]})";
    calls.emplace_back([port, key, body] { (void)post(port, "run_choice", key, body); });
  }
  for (auto until = std::chrono::steady_clock::now() + 20s; slow.started() < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(slow.started(), 2) << "the two conversions did not start";
  // Each run has its partial output beside its source.
  EXPECT_EQ(media::testing::names_in(work).size(), 4u);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(app->request_stop());
  auto code = app->wait(10s);
  const auto took = std::chrono::steady_clock::now() - t0;
  fs::remove(slow.dir() / "hold");
  for (auto& c : calls) c.join();
  ASSERT_TRUE(code) << "SIGTERM did not end the program";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(took, 3s);
  std::cout << "SIGTERM during two runs: ended in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_EQ(media::testing::names_in(work), (std::vector<std::string>{"one.mp4", "two.mp4"}));
}


// The main window's event stream, read on a thread of its own until the program ends.
struct MainEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  std::thread thread;
  void start(int port, const std::string& key) {
    thread = std::thread([this, port, key] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(60, 0);
      c.Get("/events", {{"X-Ostrolune-Key", key}, {"X-Ostrolune-Window", "main"}}, [this](const char* data, std::size_t n) {
        std::lock_guard g(mu);
        text.append(data, n);
        cv.notify_all();
        return true;
      });
    });
  }
  // Waits for the text's next occurrence after `from`; gives the place after it, or npos.
  std::size_t wait_for(std::string_view needle, std::size_t from) {
    std::unique_lock g(mu);
    std::size_t at = std::string::npos;
    cv.wait_for(g, 15s, [&] { return (at = text.find(needle, from)) != std::string::npos; });
    return at == std::string::npos ? at : at + needle.size();
  }
  std::string snapshot() {
    std::lock_guard g(mu);
    return text;
  }
};

// Each key's word on the command line of a second launch does in the running instance what the
// key does (the key's own "key-used" included); the launch itself ends at once with 0, and a
// word for no shortcut does nothing.
TEST(HeadlessRun, KeyWordsOfASecondLaunchDoWhatTheKeysDo) {
  const auto built = built_program();
  if (!built) GTEST_SKIP() << built.error();
  const fs::path& program = *built;

  ProgramHome h;
  const auto& [tmp, config, run, home, env] = h;
  auto first = core::RunningProcess::start(program, {"--headless"}, env);
  ASSERT_TRUE(first) << first.error();
  auto line = first->read_line(20s);
  ASSERT_TRUE(line) << "no address line";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#key=([A-Za-z0-9._~%-]+))"))) << *line;
  const int port = std::stoi(m[1]);
  const std::string key = core::encode::percent_decode(m[2].str());
  MainEvents events;
  events.start(port, key);
  ASSERT_NE(events.wait_for(": ok", 0), std::string::npos) << "no event stream";

  struct Case {
    std::vector<std::string> args;
    std::string event;  // what the main window is told
  };
  const Case cases[] = {
      {{"--headless", "--gallery"}, "event: key-used\ndata: \"gallery\""},
      {{"--headless", "--search"}, "event: key-used\ndata: \"search\""},
      // The default custom shortcut (alt+KeyS) opens the Share tab.
      {{"--headless", "--shortcut", "share"}, "event: open-tab\ndata: \"share\""},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    auto second = core::RunningProcess::start(program, c.args, env);
    ASSERT_TRUE(second) << second.error();
    auto code = second->wait(10s);
    ASSERT_TRUE(code) << c.args[1] << ": the second launch did not end";
    EXPECT_EQ(*code, 0) << c.args[1];
    const std::size_t at = events.wait_for(c.event, seen);
    ASSERT_NE(at, std::string::npos) << c.args[1] << " was not done; events:\n" << events.snapshot();
    seen = at;
  }

  // No shortcut has the id: the running instance logs it and does nothing else.
  auto unknown = core::RunningProcess::start(program, {"--headless", "--shortcut", "no-such-id"}, env);
  ASSERT_TRUE(unknown) << unknown.error();
  ASSERT_TRUE(unknown->wait(10s));
  const fs::path log_file = config / "com.ostrolune.app" / "ostrolune.log";
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (testing::read(log_file).find("--shortcut no-such-id: no key does that now") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(testing::read(log_file).find("ostrolune --shortcut no-such-id: no key does that now"), std::string::npos)
      << testing::read(log_file);
  const std::string after = events.snapshot().substr(seen);
  EXPECT_EQ(after.find("key-used"), std::string::npos) << after;
  EXPECT_EQ(after.find("open-tab"), std::string::npos) << after;

  ASSERT_TRUE(first->request_stop());
  auto code = first->wait(10s);
  ASSERT_TRUE(code) << "SIGTERM did not end the program";
  EXPECT_EQ(*code, 0);
  events.thread.join();
}

// Without a running instance, a start with a key's word starts the program and then does it.
TEST(HeadlessRun, AFirstStartWithAKeyWordDoesItOnceStarted) {
  const auto built = built_program();
  if (!built) GTEST_SKIP() << built.error();
  const fs::path& program = *built;
  ProgramHome h;
  const auto& [tmp, config, run, home, env] = h;
  testing::write(config / "com.ostrolune.app" / "welcomed.txt", "1");
  auto first = core::RunningProcess::start(program, {"--headless", "--search"}, env);
  ASSERT_TRUE(first) << first.error();
  auto line = first->read_line(20s);
  ASSERT_TRUE(line) << "no address line";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#key=([A-Za-z0-9._~%-]+))"))) << *line;
  const int port = std::stoi(m[1]);
  const std::string key = core::encode::percent_decode(m[2].str());
  // The word is run once the set-up is done (the log says so), and the program goes on serving.
  const fs::path log_file = config / "com.ostrolune.app" / "ostrolune.log";
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (testing::read(log_file).find("] key from the command line: --search\n") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  const std::string log = testing::read(log_file);
  const std::size_t started = log.find("] started\n"), ran = log.find("] key from the command line: --search\n");
  ASSERT_NE(ran, std::string::npos) << log;
  EXPECT_LT(started, ran) << log;
  auto got = post(port, "settings_get", key);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  ASSERT_TRUE(first->request_stop());
  ASSERT_TRUE(first->wait(10s));
}

}  // namespace
}  // namespace ostl::app
