/*
 * Exercises the shell commands and small app services against a TestApp whose desktop is simulated
 * and records what it was asked to do. Every test builds its own TestApp, the table-driven ones a
 * new one for each case, so files, windows and recorded calls don't carry over. Commands run
 * through call_body, which decodes the JSON arguments and calls the body directly, without the
 * dispatcher. Results are then read from the answer, the window state, the log file or the
 * desktop's records. The gallery hook and its counter are shared by the whole process, so the test
 * that uses them resets both.
 */
#include "app/shell_commands.hpp"
#include "common/services.hpp"

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "common/commands.hpp"
#include "common/testing.hpp"
#include "shell/headless/headless_host.hpp"

namespace ostl::app {

using namespace common;
namespace {

using testing::TestApp;


// Takes the first window the app's context declares; at() throws if there is none.
shell::Window& make_main(TestApp& t) {
  return t.app->create_window(t.app->context().windows.at(0));
}

// The command must already be attached to `table`, since its spec is dereferenced at once. A
// decoding error comes back as the answer's error, just like an error from the body.
Answer call_body(TestApp& t, CommandTable& table, std::string_view name, std::string_view json) {
  const CommandSpec* spec = table.find(name);
  auto args = decode_args(*spec, table, json);
  if (!args) return std::unexpected(args.error());
  std::string window = "main";
  Context ctx{*t.app, window};
  return (*table.body(name))(*args, ctx);
}

// crash.log is preferred, ostrolune.log is the fallback, and having neither is still a successful
// answer with nothing opened.
TEST(OpenCrashLog, PicksTheFileToOpen) {
  struct Case {
    bool crash, log, open_fails, folder_fails;
    // Empty together with ok = false means that any error text will do, as long as there is one.
    std::string answer;     // the sentence, or the error text
    bool ok;
    // Not compared for a case with open_fails set.
    std::string opened;     // the file name handed to the opener, or ""
  };
  const std::vector<Case> cases = {
      {true, true, false, false, "Opened. Send crash.log to whoever is helping you.", true, "crash.log"},
      {true, false, false, false, "Opened. Send crash.log to whoever is helping you.", true, "crash.log"},
      // The sentence names crash.log whichever file was opened.
      {false, true, false, false, "Opened. Send crash.log to whoever is helping you.", true, "ostrolune.log"},
      {false, false, false, false, kNoCrashText, true, ""},
      {true, false, true, false, "No program could open it", false, "crash.log"},
      {false, false, false, true, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "crash=" << c.crash << " log=" << c.log << " open_fails=" << c.open_fails
                                      << " folder_fails=" << c.folder_fails);
    TestApp t;
    CommandTable table;
    register_shell_commands(table);
    if (c.crash) testing::write(t.app_data() / "crash.log", "[x] v0.2.53 (main): panicked at a:1:2\n");
    if (c.log) testing::write(t.app_data() / "ostrolune.log", "[x] started\n");
    if (c.open_fails) t.desktop->open_error = "No program could open it";
    t.desktop->app_data_fails = c.folder_fails;

    auto answer = call_body(t, table, "open_crash_log", "{}");
    ASSERT_EQ(answer.has_value(), c.ok) << (answer ? answer->dump() : answer.error());
    if (c.ok) {
      EXPECT_EQ(*answer, Json(c.answer));
    } else if (!c.answer.empty()) {
      EXPECT_EQ(answer.error(), c.answer);
    } else {
      EXPECT_FALSE(answer.error().empty());
    }
    std::lock_guard g(t.desktop->mu);
    if (c.opened.empty()) {
      EXPECT_TRUE(t.desktop->opened.empty());
    } else if (!c.open_fails) {
      ASSERT_EQ(t.desktop->opened.size(), 1u);
      EXPECT_EQ(t.desktop->opened[0], "open:" + (t.app_data() / c.opened).string());
    }
  }
}

TEST(ShowMainWindow, BringsTheMainWindowUpFromEveryState) {
  struct Case {
    bool hidden, minimized;
  };
  for (const Case& c : std::vector<Case>{{true, false}, {false, true}, {true, true}, {false, false}}) {
    SCOPED_TRACE(::testing::Message() << "hidden=" << c.hidden << " minimized=" << c.minimized);
    TestApp t;
    shell::Window& main = make_main(t);
    // Takes the focus away from the new window. Without this the case that is neither hidden nor
    // minimized could start focused and prove nothing.
    static_cast<shell::HeadlessHost&>(t.app->host()).focus("");
    if (c.minimized) {
      ASSERT_TRUE(main.minimize());
    }
    if (c.hidden) {
      ASSERT_TRUE(main.hide());
    }
    // Guards the last check below: the focus has to come from on_second_instance.
    ASSERT_FALSE(main.is_focused());
    // The second-launch callback does exactly this.
    on_second_instance(*t.app);
    EXPECT_TRUE(main.is_visible());
    EXPECT_FALSE(main.is_minimized());
    EXPECT_TRUE(main.is_focused());
  }
}

// With no window created, the call has to return quietly and must not make one.
TEST(ShowMainWindow, WithoutAMainWindowNothingHappens) {
  TestApp t;
  show_main_window(*t.app);
  EXPECT_EQ(t.app->window("main"), nullptr);
}

// An empty message is still sent; the third one fails in the desktop and leaves the list at two
// entries.
TEST(Notify, TitleIsTheProductNameAndFailuresAreDropped) {
  TestApp t;
  notify(*t.app, "");
  notify(*t.app, "Converted 3 files");
  t.desktop->notify_fails = true;
  notify(*t.app, "dropped");
  std::lock_guard g(t.desktop->mu);
  using N = std::pair<std::string, std::string>;
  EXPECT_EQ(t.desktop->notifications, (std::vector<N>{{"Ostrolune", ""}, {"Ostrolune", "Converted 3 files"}}));
}

// At namespace scope because the hook's lambda captures nothing.
int g_hidden_calls = 0;

// The tab's name isn't checked against a list: an unknown one has the same effects and also
// answers null.
TEST(OpenMainTab, HidesTheGalleryAndShowsTheMainWindowForAnyTab) {
  set_gallery_hide_animated([](shell::App&) { ++g_hidden_calls; });
  for (std::string_view tab : {"snippets", "no-such-tab"}) {
    SCOPED_TRACE(tab);
    g_hidden_calls = 0;
    TestApp t;
    CommandTable table;
    register_shell_commands(table);
    shell::Window& main = make_main(t);
    ASSERT_TRUE(main.hide());
    // Doubled braces are literal ones to fmt, so the first round sends {"tab":"snippets"}.
    auto answer = call_body(t, table, "open_main_tab", fmt::format(R"({{"tab":"{}"}})", tab));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(g_hidden_calls, 1);
    EXPECT_TRUE(main.is_visible());
    EXPECT_TRUE(main.is_focused());
  }
  // The hook outlives the TestApp, so it is cleared for the tests that follow.
  set_gallery_hide_animated(nullptr);
}

TEST(OpenMainTab, ATabThatIsNotTextIsAnArgumentError) {
  TestApp t;
  CommandTable table;
  register_shell_commands(table);
  auto answer = call_body(t, table, "open_main_tab", R"({"tab":3})");
  ASSERT_FALSE(answer.has_value());
  // The message has to name the argument, in backticks.
  EXPECT_NE(answer.error().find("`tab`"), std::string::npos);
}

TEST(LogLine, AppendsOneStampedLineInTheAppDataFolder) {
  TestApp t;
  log_line(*t.app, "starting v0.2.53");
  log_line(*t.app, "started");
  std::ifstream in(t.app_data() / "ostrolune.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  // "[YYYY-MM-DD HH:MM:SS] message"
  EXPECT_EQ(lines[0].size(), 22 + std::string("starting v0.2.53").size());
  EXPECT_EQ(lines[0].substr(0, 1), "[");
  // The bracket and the 19 characters of date and time fill positions 0 to 19, so "] " starts at
  // 20 and the message at 22.
  EXPECT_EQ(lines[0].substr(20), "] starting v0.2.53");
  EXPECT_EQ(lines[1].substr(20), "] started");

  t.desktop->app_data_fails = true;
  log_line(*t.app, "not written");  // must not throw
}

}  // namespace
}  // namespace ostl::app
