// The desktop verbs against the real desktop services on the X server, window manager and sound
// server that tests/desktop/actions.sh starts; skipped anywhere else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/context.hpp"
#include "common/testing.hpp"
#include "core/process.hpp"
#include "shell/app.hpp"
#include "shell/host.hpp"
#include "shortcuts/verbs.hpp"
#include "shortcuts/verbs_desktop.hpp"
#ifdef OSTL_HAVE_DESKTOP
#include "platform/linux/desktop/input.hpp"
#include "platform/linux/desktop/sound.hpp"
#include "platform/linux/desktop/windows.hpp"
#endif

namespace ostl::shortcuts {
namespace {

using namespace std::chrono_literals;

#ifdef OSTL_HAVE_DESKTOP

// DISPLAY only has to be set, but the switch must be exactly "1".
bool actions_session() {
  const char* on = std::getenv("OSTL_ACTIONS_TESTS");
  return on && std::string_view(on) == "1" && std::getenv("DISPLAY");
}

// A tool that can't start, runs out of time or exits with an error gives an empty string, the same
// as one that prints nothing. Callers read all of these as "no such window".
std::string tool(std::vector<std::string> argv) {
  core::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = 10s;
  auto r = core::run_process(spec);
  return r && r->exit_code == 0 ? r->out : std::string();
}

// The condition is tried before the time is checked, so it runs at least once even with a limit of
// zero. The steady clock keeps changes of the system time from stretching or cutting the wait.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// An App whose input, windows and sound are the real ones.
struct RealDesktop {
  common::testing::TestApp t;
  // Built from `t`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::filesystem::path speech = t.dir.path() / "speech.wav";
  RealDesktop() {
    auto& s = t.app->platform();
    s.input = std::move(*platform::linux_::make_x11_input());
    s.windows = std::move(*platform::linux_::make_x11_windows());
    s.sound = platform::linux_::make_pulse_sound(speech);
  }
  ActionAnswer run(VerbFn verb, std::string_view argument) {
    // The verb is called directly, not through run_action, with nothing selected, an empty
    // clipboard text and a fixed time.
    VerbContext ctx{*t.app, argument, {}, {}, 1'700'000'000};
    return verb(ctx);
  }
};

// The anchors keep a longer title from matching. `name` is used as a pattern, so special
// characters in it would count. Of several ids, one to a line, the first is taken.
std::string window_named(const std::string& name) {
  auto out = tool({"xdotool", "search", "--name", "^" + name + "$"});
  return out.substr(0, out.find('\n'));
}
std::string active_window() {
  auto out = tool({"xdotool", "getactivewindow"});
  return out.substr(0, out.find('\n'));
}
std::string wm_state(const std::string& id) { return tool({"xprop", "-id", id, "_NET_WM_STATE"}); }

TEST(ActionsOnTheDesktop, FocusBringsANamedWindowForwardAndWinMaximisesIt) {
  if (!actions_session()) GTEST_SKIP() << "needs the session of tests/desktop/actions.sh";
  RealDesktop d;
  core::ProcessSpec first, second;
  first.argv = {"xterm", "-T", "Ostl first window"};
  second.argv = {"xterm", "-T", "Ostl second window"};
  ASSERT_TRUE(core::run_with_limit(first, 0ms));
  ASSERT_TRUE(eventually([] { return !window_named("Ostl first window").empty(); }));
  // Started only once the first window is there, so the second is the later one and ends up in
  // front.
  ASSERT_TRUE(core::run_with_limit(second, 0ms));
  ASSERT_TRUE(eventually([] { return !window_named("Ostl second window").empty(); }));
  const std::string first_id = window_named("Ostl first window");
  const std::string second_id = window_named("Ostl second window");
  // The second window has to be in front before the verb runs, or the check after verb_focus could
  // pass without it doing anything. Ids are compared as numbers, not as text.
  ASSERT_TRUE(eventually([&] { return std::stoul(active_window()) == std::stoul(second_id); }));

  // Differs from the real title in case and has a hyphen for a space, and must still find it.
  EXPECT_EQ(d.run(verb_focus, "OSTL first-window"), ActionAnswer(std::nullopt));
  EXPECT_TRUE(eventually([&] { return std::stoul(active_window()) == std::stoul(first_id); }))
      << "the named window did not come to the front";

  // No window is named here: the verb acts on the one in front, which is the first window after
  // the focus above.
  EXPECT_EQ(d.run(verb_win, "maximise"), ActionAnswer(std::nullopt));
  EXPECT_TRUE(eventually([&] { return wm_state(first_id).find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos; }))
      << wm_state(first_id);
  // The same word again takes the maximising back.
  EXPECT_EQ(d.run(verb_win, "maximise"), ActionAnswer(std::nullopt));
  EXPECT_TRUE(eventually([&] { return wm_state(first_id).find("MAXIMIZED") == std::string::npos; })) << wm_state(first_id);
  EXPECT_EQ(d.run(verb_win, "top"), ActionAnswer(std::nullopt));
  EXPECT_TRUE(eventually([&] { return wm_state(first_id).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));

  // The first window is in front, so this closes a window by its title alone.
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
  // The space before the number keeps 150% from passing as 50%.
  EXPECT_NE(tool({"pactl", "get-sink-volume", "@DEFAULT_SINK@"}).find(" 50% "), std::string::npos)
      << tool({"pactl", "get-sink-volume", "@DEFAULT_SINK@"});
  // The percent sign may be left out. The level read back for 13 is 14.
  EXPECT_EQ(d.run(verb_vol, "13"), ActionAnswer(std::nullopt));
  EXPECT_NE(tool({"pactl", "get-sink-volume", "@DEFAULT_SINK@"}).find(" 14% "), std::string::npos);
}

TEST(ActionsOnTheDesktop, SayWritesSpeech) {
  if (!actions_session()) GTEST_SKIP() << "needs the session of tests/desktop/actions.sh";
  RealDesktop d;
  // Quotes and shell syntax in the text must not make the verb fail.
  EXPECT_EQ(d.run(verb_say, "It is {time}, \"quoted\" and $(not run)"), ActionAnswer(std::nullopt));
  std::ifstream in(d.speech, std::ios::binary);
  std::string wav((std::istreambuf_iterator<char>(in)), {});
  // 44 is the length of the header before the samples; 22050 bytes are 11025 samples of two bytes.
  // Stopping here also keeps the substr calls below within the data.
  ASSERT_GT(wav.size(), 44u + 22050u) << "less than half a second of speech";
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // Bytes 4 to 7 hold the file's size, which varies, so they are not compared.
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // Not silence: some sample is loud.
  bool loud = false;
  // The bound on i + 1 leaves out a last odd byte.
  for (std::size_t i = 44; i + 1 < wav.size() && !loud; i += 2) {
    // Samples are little-endian. Each byte goes through an unsigned type first, or a low byte
    // above 127 would spread its sign over the high one. Bytes 0x47 0xF4 make 62535, which is
    // -3001 as a signed sample and so counts as loud.
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[i]) | (static_cast<std::uint8_t>(wav[i + 1]) << 8));
    loud = sample > 3000 || sample < -3000;
  }
  EXPECT_TRUE(loud);
}

#endif

}  // namespace
}  // namespace ostl::shortcuts
