// The desktop verbs against the real desktop services on the X server, window manager and sound
// server that tests/desktop/actions.sh starts; skipped anywhere else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/context.hpp"
#include "common/settings.hpp"
#include "common/testing.hpp"
#include "core/process.hpp"
#include "core/testing.hpp"
#include "shell/app.hpp"
#include "shell/host.hpp"
#include "shortcuts/actions.hpp"
#include "shortcuts/editing.hpp"
#include "shortcuts/run.hpp"
#include "shortcuts/verbs.hpp"
#include "shortcuts/verbs_desktop.hpp"
#include "platform/services.hpp"

namespace ostl::shortcuts {
namespace {

using namespace std::chrono_literals;

// Runs desktop verbs and shortcut steps against a live X session and checks the results from
// outside the program, with xdotool, xprop, pactl, xclip and files written by shell jobs. Tests
// first ask whether the session is there, which takes the variable set to exactly "1" and a
// DISPLAY, then build an App on real services and call verbs directly or through the shortcut
// runner. Windows, sound and selections change asynchronously, so most steps poll until the effect
// shows before the next step relies on it. Windows are found by title, so titles must stay
// distinct within the session.
bool actions_session() {
  const char* on = std::getenv("OSTL_ACTIONS_TESTS");
  return on && std::string_view(on) == "1" && std::getenv("DISPLAY");
}

// Runs a command for at most 10 seconds and returns its output. A failed start or a non-zero exit
// gives an empty string, so callers read empty as "no answer", for example when xdotool finds no
// window.
std::string tool(std::vector<std::string> argv) {
  core::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = 10s;
  auto r = core::run_process(spec);
  return r && r->exit_code == 0 ? r->out : std::string();
}

using core::testing::eventually;

// An App whose input, windows, sound and installed apps are the real ones.
struct RealDesktop {
  // Declared before speech, because members are initialised in declaration order and the speech
  // path is built from this object's folder.
  common::testing::TestApp t;
  std::filesystem::path speech = t.dir.path() / "speech.wav";
  RealDesktop() {
    // Replaces services inside the TestApp's platform in place, so verbs that reach them through
    // the App need no special handling in the tests. Speech is directed to the WAV file that the
    // speech test reads back.
    auto real = platform::use_display_services(t.app->platform(), speech);
    EXPECT_TRUE(real) << real.error();
  }
  // Calls the verb function directly, without the shortcut runner. The time in the context is
  // fixed, so it doesn't vary between runs.
  ActionAnswer run(VerbFn verb, std::string_view argument) {
    VerbContext ctx{*t.app, argument, {}, {}, 1'700'000'000};
    return verb(ctx);
  }
};

// The title is anchored at both ends because xdotool searches by pattern, and a bare name would
// also match longer titles. With several matches the first id is taken; with none the result is
// empty, which the tests use to see that a window has closed.
std::string window_named(const std::string& name) {
  auto out = tool({"xdotool", "search", "--name", "^" + name + "$"});
  return out.substr(0, out.find('\n'));
}
std::string active_window() {
  auto out = tool({"xdotool", "getactivewindow"});
  return out.substr(0, out.find('\n'));
}
// Returns xprop's whole output line, so callers look for state atom names inside it rather than
// comparing it.
std::string wm_state(const std::string& id) { return tool({"xprop", "-id", id, "_NET_WM_STATE"}); }

TEST(ActionsOnTheDesktop, FocusBringsANamedWindowForwardAndWinMaximisesIt) {
  if (!actions_session()) GTEST_SKIP() << "needs the session of tests/desktop/actions.sh";
  RealDesktop d;
  core::ProcessSpec first, second;
  first.argv = {"xterm", "-T", "Ostl first window"};
  second.argv = {"xterm", "-T", "Ostl second window"};
  ASSERT_TRUE(core::run_with_limit(first, 0ms));
  // The first window must be up before the second starts, so that the second one opens last and
  // takes the focus.
  ASSERT_TRUE(eventually([] { return !window_named("Ostl first window").empty(); }));
  ASSERT_TRUE(core::run_with_limit(second, 0ms));
  ASSERT_TRUE(eventually([] { return !window_named("Ostl second window").empty(); }));
  const std::string first_id = window_named("Ostl first window");
  const std::string second_id = window_named("Ostl second window");
  // Makes sure the other window is in front, since otherwise the focus verb could appear to work
  // without doing anything. Ids are compared as numbers, not as text.
  ASSERT_TRUE(eventually([&] { return std::stoul(active_window()) == std::stoul(second_id); }));

  // The argument differs from the title in case and has a hyphen for a space, so this also checks
  // that the verb matches names loosely.
  EXPECT_EQ(d.run(verb_focus, "OSTL first-window"), ActionAnswer(std::nullopt));
  EXPECT_TRUE(eventually([&] { return std::stoul(active_window()) == std::stoul(first_id); }))
      << "the named window did not come to the front";

  // No window is named here, so the verb acts on the active one. That is the first window,
  // provided the focus step above worked.
  EXPECT_EQ(d.run(verb_win, "maximise"), ActionAnswer(std::nullopt));
  EXPECT_TRUE(eventually([&] { return wm_state(first_id).find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos; }))
      << wm_state(first_id);
  // The same argument again restores the window. The wait before it matters, because a toggle sent
  // before the window manager had applied the first could read the old state.
  EXPECT_EQ(d.run(verb_win, "maximise"), ActionAnswer(std::nullopt));
  // The shorter text covers both the horizontal and the vertical atom, so a half-restored window
  // doesn't pass.
  EXPECT_TRUE(eventually([&] { return wm_state(first_id).find("MAXIMIZED") == std::string::npos; })) << wm_state(first_id);
  EXPECT_EQ(d.run(verb_win, "top"), ActionAnswer(std::nullopt));
  EXPECT_TRUE(eventually([&] { return wm_state(first_id).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));

  // Closes a window by name while the other one has been in use, so closing doesn't depend on the
  // target being in front.
  EXPECT_EQ(d.run(verb_close, "Ostl second window"), ActionAnswer(std::nullopt));
  EXPECT_TRUE(eventually([] { return window_named("Ostl second window").empty(); }));
  EXPECT_EQ(d.run(verb_close, "Ostl first window"), ActionAnswer(std::nullopt));
  EXPECT_TRUE(eventually([] { return window_named("Ostl first window").empty(); }));
  EXPECT_EQ(d.run(verb_focus, "Ostl first window"), ActionAnswer(std::unexpected(std::string("Ostl first window isn't open."))));
}

TEST(ActionsOnTheDesktop, VolumeSetsTheDefaultOutput) {
  if (!actions_session()) GTEST_SKIP() << "needs the session of tests/desktop/actions.sh";
  RealDesktop d;
  EXPECT_EQ(d.run(verb_vol, "50%"), ActionAnswer(std::nullopt));
  // The spaces around the number keep a value such as 150% from matching.
  EXPECT_NE(tool({"pactl", "get-sink-volume", "@DEFAULT_SINK@"}).find(" 50% "), std::string::npos)
      << tool({"pactl", "get-sink-volume", "@DEFAULT_SINK@"});
  // An odd value without a percent sign: (13 + 1) / 2 = 7 steps of 2 %, so the output ends at 14
  // %.
  EXPECT_EQ(d.run(verb_vol, "13"), ActionAnswer(std::nullopt));
  EXPECT_NE(tool({"pactl", "get-sink-volume", "@DEFAULT_SINK@"}).find(" 14% "), std::string::npos);
}

TEST(ActionsOnTheDesktop, SayWritesSpeech) {
  if (!actions_session()) GTEST_SKIP() << "needs the session of tests/desktop/actions.sh";
  RealDesktop d;
  // The quotes and the $(...) would break or run if the text passed through a shell on its way to
  // the speech program.
  EXPECT_EQ(d.run(verb_say, "It is {time}, \"quoted\" and $(not run)"), ActionAnswer(std::nullopt));
  std::ifstream in(d.speech, std::ios::binary);
  std::string wav((std::istreambuf_iterator<char>(in)), {});
  // 44 bytes of header, then 22050 bytes, which are 11025 samples of 16 bits, or half a second at
  // 22050 mono samples a second.
  ASSERT_GT(wav.size(), 44u + 22050u) << "less than half a second of speech";
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // Bytes 4 to 7 hold the size, which varies with the speech, so the check skips them.
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // Not silence: some sample is loud.
  bool loud = false;
  for (std::size_t i = 44; i + 1 < wav.size() && !loud; i += 2) {
    // Samples are little-endian. Going through uint8_t stops a byte of 0x80 or more from being
    // sign-extended over the other half: 0x18 then 0xFC gives 0xFC18, which is -1000. The loop
    // condition leaves out an odd last byte.
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[i]) | (static_cast<std::uint8_t>(wav[i + 1]) << 8));
    loud = sample > 3000 || sample < -3000;
  }
  EXPECT_TRUE(loud);
}

// An xterm whose job traps the interrupt: the trap writes <work>/<name>.int, so a Ctrl+C (or
// anything that xterm turns into one) shows. The first line shows `line`.
struct TrappedTerminal {
  std::filesystem::path work;
  std::string title;
  std::string id;
  TrappedTerminal(std::filesystem::path folder, std::string name, const std::string& job)
      : work(std::move(folder)), title("Ostl " + name) {
    core::ProcessSpec spec;
    // After the script, sh takes "sh" as $0 and the file path as $1, so the path needs no quoting
    // inside the script. The trap is set before the job starts, so an interrupt at any point of
    // the job is recorded.
    spec.argv = {"xterm", "-geometry", "60x6+0+0", "-T", title, "-e", "sh", "-c",
                 "trap 'echo INT >> \"$1\"' INT; " + job, "sh", (work / (name + ".int")).string()};
    EXPECT_TRUE(core::start_detached(spec));
    EXPECT_TRUE(eventually([&] { return !window_named(title).empty(); }));
    id = window_named(title);
    tool({"xdotool", "windowactivate", "--sync", id});
    // Keys go to the active window, so the constructor doesn't return until this terminal has had
    // the chance to become it. Otherwise a test could pass because a stray interrupt went
    // elsewhere.
    EXPECT_TRUE(eventually([&] { return !id.empty() && std::stoul(active_window()) == std::stoul(id); }));
  }
  // Also runs when an ASSERT leaves the test early, so a job that loops or sleeps doesn't keep its
  // window open for later tests.
  ~TrappedTerminal() { tool({"xdotool", "windowclose", id}); }
  // Drops the five characters of "Ostl " to get back the name the constructor used for the file.
  bool interrupted() const { return std::filesystem::exists(work / (title.substr(5) + ".int")); }
};

TEST(ActionsOnTheDesktop, SelectedTextInATerminalIsReadWithoutInterruptingItsJob) {
  if (!actions_session()) GTEST_SKIP() << "needs the session of tests/desktop/actions.sh";
  RealDesktop d;
  TrappedTerminal term(d.t.dir.path(), "selection", "echo three little words; while :; do sleep 1; done");
  // A triple click selects the first line (once the job has written it): xterm holds it as the
  // PRIMARY selection.
  std::string primary;
  ASSERT_TRUE(eventually([&] {
    // The click is repeated on each poll, because a click made before the job has written its line
    // selects nothing useful.
    tool({"xdotool", "mousemove", "--window", term.id, "30", "8", "click", "--repeat", "3", "--delay", "80", "1"});
    primary = tool({"xclip", "-o", "-selection", "primary"});
    return primary.starts_with("three little words");  // xterm may take the line's end too
  })) << "the terminal's selection: " << primary;
  EXPECT_EQ(run_action(*d.t.app, "text:count", ""),
            ActionAnswer(fmt::format("3 words, {} characters.", primary.size())));
  // The count steps to the shortcut runner: the selection is read once and the job runs on.
  shortcut_run(*d.t.app, Custom{"t", "alt+KeyT", "do", "copy:[{selected}]", "T", {}, {}});
  // The brackets show that the step filled in the selection whole, with nothing added or lost at
  // either end.
  EXPECT_EQ(d.t.app->platform().clipboard->read_text(), "[" + primary + "]");
  EXPECT_FALSE(term.interrupted()) << "the terminal's job was sent an interrupt";
  // With the selection held by another program, nothing is copied, and still no key reaches it.
  ASSERT_TRUE(core::start_detached({.argv = {"sh", "-c", "printf other | xclip -selection primary"}}));
  // The new owner must hold the selection before the verb runs, or the terminal's old text would
  // still be counted.
  EXPECT_TRUE(eventually([] { return tool({"xclip", "-o", "-selection", "primary"}) == "other"; }));
  EXPECT_EQ(run_action(*d.t.app, "text:count", ""),
            ActionAnswer(std::unexpected(std::string("Select some text first, then press the shortcut."))));
  EXPECT_FALSE(term.interrupted());
}

TEST(ActionsOnTheDesktop, ATypeStepTypesIntoATerminalWithoutCtrlV) {
  if (!actions_session()) GTEST_SKIP() << "needs the session of tests/desktop/actions.sh";
  RealDesktop d;
  const auto out = d.t.dir.path() / "typed.out";
  // The typed newline ends the read, and printf adds none, so the file holds exactly the typed
  // line. The sleep keeps the terminal open afterwards.
  TrappedTerminal term(d.t.dir.path(), "typing", "read -r line; printf '%s' \"$line\" > '" + out.string() + "'; sleep 600");
  // Mixes capitals, shifted signs, empty braces and shell syntax, all of which must arrive as
  // plain characters.
  shortcut_run(*d.t.app, Custom{"t", "alt+KeyT", "type", "Hello, World! 42 ~ {} & $(no)\n", "T", {}, {}});
  EXPECT_TRUE(eventually([&] { return !common::testing::read(out).empty(); }));
  EXPECT_EQ(common::testing::read(out), "Hello, World! 42 ~ {} & $(no)");
  EXPECT_FALSE(term.interrupted());
}

TEST(ActionsOnTheDesktop, AnInstalledAppPickedInTheEditorOpens) {
  if (!actions_session()) GTEST_SKIP() << "needs the session of tests/desktop/actions.sh";
  RealDesktop d;
  // Adds a settings store unless the App already has one, before the shortcuts are fetched.
  if (!d.t.app->states().try_get<common::Store>())
    d.t.app->states().manage<common::Store>(common::Store{d.t.dir.path() / "settings.json", common::Settings{}});
  // tests/desktop/actions.sh installs this entry in the session's data folder.
  const auto got = shortcuts_get(*d.t.app);
  // Stays empty if no listed app has the name, and the assertion then prints the list. The path to
  // open is a desktop entry's id, not a file path.
  std::string target;
  for (const auto& a : got["apps"])
    if (a["name"] == "Ostl Test App") target = a["path"].get<std::string>();
  ASSERT_EQ(target, "ostl-test-app.desktop") << got["apps"].dump();
  shortcut_run(*d.t.app, Custom{"t", "alt+KeyT", "open", target, "T", {}, {}});
  EXPECT_TRUE(eventually([] { return !window_named("Ostl app window").empty(); })) << "the app's window did not appear";
  tool({"xdotool", "windowclose", window_named("Ostl app window")});
}

}  // namespace
}  // namespace ostl::shortcuts
