/*
 * Drives the desktop verbs against a simulated desktop and a fake clock, then compares each answer
 * with what the desktop recorded. Verbs go through VerbsTest::run, which calls them on a second
 * thread and moves the clock until they answer. Tests set up and read the desktop's fields through
 * locked, which holds its mutex, because verbs and their background threads use the same desktop.
 * Recorded batches, messages and calls pile up within a test, so the tests clear them between rows
 * or look only at the last entry.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>

#include "common/context.hpp"
#include "common/testing.hpp"
#include "core/clock.hpp"
#include "core/testing.hpp"
#include "shell/app.hpp"
#include "shell/host.hpp"
#include "shortcuts/verbs.hpp"
#include "shortcuts/verbs_desktop.hpp"

namespace ostl::shortcuts {
namespace {

using namespace std::chrono_literals;
using platform::KeyEvent;
using platform::MouseButton;
using platform::MouseEvent;
using Window = platform::sim::Desktop::Window;

// An App on the simulated desktop whose clock moves only when a test moves it.
struct VerbsTest : ::testing::Test {
  common::testing::TempDir dir;
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  // Declared last and so destroyed first, while the folder, the desktop and the clock still exist.
  std::unique_ptr<shell::App> app;

  VerbsTest() {
    app = common::testing::make_sim_app(desktop, dir.path(), clock);
  }

  // Runs the verb with the argument, moving the fake clock along until it answers.
  ActionAnswer run(VerbFn verb, std::string_view argument, std::string_view selected = {}) {
    // A verb that waits on the fake clock would block for good if it were called directly, as
    // nothing would move the clock. On its own thread it can wait while this one advances the time
    // in 5 ms steps. The lambda captures by reference, which holds because get() below ends the
    // call before the arguments go away.
    auto answer = std::async(std::launch::async, [&] {
      // The clipboard is empty and the start time fixed, so date fill-ins come out the same on
      // every run, whatever the fake clock says.
      VerbContext ctx{*app, argument, selected, {}, 1'700'000'000};
      return verb(ctx);
    });
    while (answer.wait_for(1ms) != std::future_status::ready) clock->advance(5ms);
    return answer.get();
  }

  // The plain `auto` return type copies what `f` returns, even when `f` yields the result of an
  // assignment, so the value stays usable after the lock is released.
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(desktop->mu);
    return f(*desktop);
  }
  std::vector<std::vector<KeyEvent>> batches() {
    return locked([](auto& d) { return d.key_batches; });
  }
  // Windows stack in the order they are added, which the search tests rely on. An empty program
  // leaves the window without an entry in `programs`.
  void add_window(std::uint64_t h, std::string title, std::string program, Window w = {}) {
    locked([&](auto& d) {
      w.title = std::move(title);
      d.windows[h] = w;
      d.stacking.push_back(h);
      if (!program.empty()) d.programs[h] = program;
      return 0;
    });
  }
};

// The batch expected for a combination: presses in order, releases in reverse, where `true` marks
// a release. For {0x11, 0x56} that is 0x11 down, 0x56 down, 0x56 up, 0x11 up.
std::vector<KeyEvent> chord(std::vector<std::uint16_t> codes) {
  std::vector<KeyEvent> out;
  for (auto c : codes) out.push_back({c, false});
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) out.push_back({*it, true});
  return out;
}

// The three kinds of answer. done() holds no message at all, which is not equal to message(""),
// since an empty message is still shown.
ActionAnswer done() { return std::nullopt; }
ActionAnswer message(std::string text) { return std::optional<std::string>(std::move(text)); }
ActionAnswer error(std::string text) { return std::unexpected(std::move(text)); }

TEST(KeyNames, CodesAndUnknownNames) {
  // The number after F may carry a plus or leading zeros, and the letter after Key may have either
  // case. Codes follow from the number: F24 is 0x70 + 23 = 0x87 and Numpad7 is 0x60 + 7 = 0x67.
  const std::pair<std::string_view, std::uint16_t> known[] = {
      {"alt", 0x12},       {"ctrl", 0x11},      {"shift", 0x10},     {"super", 0x5B},   {"KeyA", 0x41},
      {"Keya", 0x41},      {"Keyz", 0x5A},      {"Key1", 0x31},      {"Digit1", 0x31},  {"Digit0", 0x30},
      {"F1", 0x70},        {"F12", 0x7B},       {"F24", 0x87},       {"F01", 0x70},     {"F+1", 0x70},
      {"Numpad0", 0x60},   {"Numpad7", 0x67},   {"NumpadEnter", 0x0D}, {"Enter", 0x0D}, {"ArrowLeft", 0x25},
      {"PageDown", 0x22},  {"ContextMenu", 0x5D}, {"NumpadDivide", 0x6F}, {"MediaPlayPause", 0xB3},
      {"AudioVolumeUp", 0xAF}, {"Quote", 0xDE}, {"Backquote", 0xC0}};
  for (const auto& [name, code] : known) EXPECT_EQ(key_code_from_name(name), code) << name;
  // F65560 is there for overflow: 65560 is 65536 + 24, so a number cut to 16 bits would pass for
  // F24. Apart from the letter after Key, case counts, so "Alt" and "enter" are unknown.
  for (std::string_view name : {"", "a", "Alt", "Ctrl", "win", "F", "F+", "F-1", "F0", "F25", "F65560", "Key",
                                "KeyAB", "Digit", "Digit12", "NumpadX", "Numpad10", "MediaStop", "NumpadEqual",
                                "enter", " KeyA"})
    EXPECT_EQ(key_code_from_name(name), std::nullopt) << "'" << name << "'";
}

TEST(KeyNames, KeyTextsCutAtEveryPlus) {
  EXPECT_EQ(key_text_codes("ctrl+shift+KeyT"), (std::vector<std::uint16_t>{0x11, 0x10, 0x54}));
  EXPECT_EQ(key_text_codes("F5"), (std::vector<std::uint16_t>{0x74}));
  // Pieces are neither trimmed nor skipped when empty: "ctrl++KeyA" has an empty middle piece and
  // "ctrl + KeyA" has "ctrl " as its first, and either one makes the whole text unknown.
  for (std::string_view text : {"", "a", "Alt", "ctrl+", "+KeyA", "ctrl++KeyA", "ctrl + KeyA", "ctrl+foo+KeyA"})
    EXPECT_EQ(key_text_codes(text), std::nullopt) << "'" << text << "'";
}

TEST_F(VerbsTest, HeldModifiersAreReleasedFirstAndOnlyThose) {
  // Alt, Shift and the letter A are down. Only the first two may show up as releases in the batch.
  locked([](auto& d) { return d.keys_down = {0x12, 0x10, 0x41}; });
  const std::uint16_t ctrl_c[] = {0x11, 0x43};
  send_keys(*app, ctrl_c);
  // With no codes the batch holds the modifier releases alone. It is recorded even when it is
  // empty, which is why `expected` has {} entries.
  send_keys(*app, {});
  locked([](auto& d) { return d.keys_down = {}; });
  const std::uint16_t ctrl_v[] = {0x11, 0x56};
  send_keys(*app, ctrl_v);
  send_keys(*app, {});
  const std::vector<std::vector<KeyEvent>> expected = {
      {{0x12, true}, {0x10, true}, {0x11, false}, {0x43, false}, {0x43, true}, {0x11, true}},
      {},  // Alt and Shift count as released now; A is no modifier
      chord({0x11, 0x56}),
      {},
  };
  EXPECT_EQ(batches(), expected);
}

TEST_F(VerbsTest, KeyPressesItsCombinationInOneBatch) {
  for (const auto& c : named_combinations()) {
    // Batches from the previous combination would otherwise still be in the list and break the
    // exact comparison below.
    locked([](auto& d) { return d.key_batches.clear(), 0; });
    EXPECT_EQ(run(verb_key, c.name), done()) << c.name;
    EXPECT_EQ(batches(), std::vector<std::vector<KeyEvent>>{chord(c.codes)}) << c.name;
  }
  // The loop above takes its expected codes from the very table it checks, so a wrong code there
  // would go unnoticed. These rows spell some of them out independently.
  const std::pair<std::string_view, std::vector<std::uint16_t>> rows[] = {
      {"copy", {0x11, 0x43}},           {"zoom-in", {0x11, 0xBB}},          {"emoji", {0x5B, 0xBE}},
      {"task-view", {0x5B, 0x09}},      {"other-screen", {0x5B, 0x10, 0x27}}, {"close-desktop", {0x5B, 0x11, 0x73}},
      {"close-window", {0x12, 0x73}},   {"reopen-tab", {0x11, 0x10, 0x54}}};
  for (const auto& [name, codes] : rows) {
    auto it = std::find_if(named_combinations().begin(), named_combinations().end(), [&](auto& c) { return c.name == name; });
    ASSERT_NE(it, named_combinations().end()) << name;
    EXPECT_EQ(it->codes, codes) << name;
  }
  // Adding or removing a named combination means changing this number too.
  EXPECT_EQ(named_combinations().size(), 43u);
  locked([](auto& d) { return d.key_batches.clear(), 0; });
  // Names must match exactly, so a capital, a trailing space or an underscore makes them unknown,
  // and no key is sent.
  for (std::string_view bad : {"Copy", "", "copy ", "snap_left"}) EXPECT_EQ(run(verb_key, bad), error("Unknown key")) << bad;
  EXPECT_TRUE(batches().empty());
}

TEST_F(VerbsTest, PressRepeatsUpToAHundredTimes) {
  // Each row holds the argument, the codes and the number of presses. A count of 0 or one that
  // can't be read still presses once, and 500 is cut to 100. 99999999999 doesn't fit 32 bits and
  // gives one press, as "x" does, rather than the maximum.
  const std::tuple<std::string_view, std::vector<std::uint16_t>, std::size_t> rows[] = {
      {"ctrl+shift+KeyT", {0x11, 0x10, 0x54}, 1}, {"ArrowDown*3", {0x28}, 3}, {"KeyA*0", {0x41}, 1},
      {"KeyA*x", {0x41}, 1}, {"KeyA*", {0x41}, 1}, {"KeyA*+2", {0x41}, 2}, {"KeyA*500", {0x41}, 100},
      {"KeyA*99999999999", {0x41}, 1}, {"Digit8*2*3", {}, 0}};
  for (const auto& [arg, codes, times] : rows) {
    locked([](auto& d) { return d.key_batches.clear(), 0; });
    const auto start = clock->steady_now();
    // Empty codes mark a row whose argument must be refused.
    if (codes.empty()) {
      // "Digit8*2" is no key name: the count is cut at the last "*" only.
      EXPECT_EQ(run(verb_press, arg), error("Unknown keys")) << arg;
      EXPECT_TRUE(batches().empty());
      continue;
    }
    EXPECT_EQ(run(verb_press, arg), done()) << arg;
    EXPECT_EQ(batches(), std::vector<std::vector<KeyEvent>>(times, chord(codes))) << arg;
    // Presses are at least 35 ms apart, with no wait needed for a single one: three presses take
    // 70 ms or more. Only a lower bound can be checked, because run may move the clock on past the
    // moment the verb finishes.
    EXPECT_GE(clock->steady_now() - start, 35ms * (times - 1)) << arg;
  }
  for (std::string_view bad : {"ctrl++KeyA", "ctrl+foo", "", "*3", "KeyA+*2"})
    EXPECT_EQ(run(verb_press, bad), error("Unknown keys")) << bad;
}

TEST_F(VerbsTest, MediaKeysAndVolume) {
  EXPECT_EQ(run(verb_media, "up"), done());
  // Five presses means five batches, each with its own press and release.
  EXPECT_EQ(batches(), std::vector<std::vector<KeyEvent>>(5, chord({0xAF})));
  const std::pair<std::string_view, std::uint16_t> once[] = {{"down", 0xAE}, {"mute", 0xAD}, {"next", 0xB0}, {"prev", 0xB1}, {"play", 0xB3}};
  for (const auto& [arg, code] : once) {
    locked([](auto& d) { return d.key_batches.clear(), 0; });
    EXPECT_EQ(run(verb_media, arg), done());
    EXPECT_EQ(batches().back(), chord({code})) << arg;
    EXPECT_EQ(batches().size(), arg == "down" ? 5u : 1u) << arg;
  }
  for (std::string_view bad : {"Up", "", "louder"}) EXPECT_EQ(run(verb_media, bad), error("Unknown sound action"));

  // Where two-percent presses would lead: 13 % takes 7 presses up.
  const std::pair<std::string_view, unsigned> levels[] = {{"50%", 50}, {"50", 50}, {"0%", 0}, {"150%", 100},
                                                          {"13", 14}, {"+20%%", 20}, {"1", 2}, {"100", 100}};
  // Odd levels end at the next even one, so 1 gives 2, and anything above 100 stops at 100. A
  // leading "+" and several "%" at the end are accepted.
  for (const auto& [arg, level] : levels) {
    EXPECT_EQ(run(verb_vol, arg), done()) << arg;
    EXPECT_EQ(locked([](auto& d) { return d.volume; }), level) << arg;
  }
  // The argument isn't trimmed, so a leading space is refused. "%" alone leaves no digits once its
  // sign is removed.
  for (std::string_view bad : {" 50", "-5", "", "%", "5 0", "50%x", "half"})
    EXPECT_EQ(run(verb_vol, bad), error("Say how loud, like 50%.")) << bad;
  // A sound server that can't be reached goes unreported, like lost key presses.
  locked([](auto& d) { return d.sound_error = "no server", 0; });
  EXPECT_EQ(run(verb_vol, "30%"), done());
}

TEST_F(VerbsTest, MouseSendsOneBatchPerAction) {
  using K = MouseEvent::Kind;
  // A double click is four events in one batch. The sign of the wheel amount gives the direction,
  // positive for up.
  const std::pair<std::string_view, std::vector<MouseEvent>> rows[] = {
      {"left", {{K::Down, MouseButton::Left, 0}, {K::Up, MouseButton::Left, 0}}},
      {"right", {{K::Down, MouseButton::Right, 0}, {K::Up, MouseButton::Right, 0}}},
      {"middle", {{K::Down, MouseButton::Middle, 0}, {K::Up, MouseButton::Middle, 0}}},
      {"double", {{K::Down, MouseButton::Left, 0}, {K::Up, MouseButton::Left, 0}, {K::Down, MouseButton::Left, 0}, {K::Up, MouseButton::Left, 0}}},
      {"scroll-up", {{K::Wheel, MouseButton::Left, 360}}},
      {"scroll-down", {{K::Wheel, MouseButton::Left, -360}}}};
  for (const auto& [arg, events] : rows) {
    EXPECT_EQ(run(verb_mouse, arg), done()) << arg;
    EXPECT_EQ(locked([](auto& d) { return d.mouse_batches.back(); }), events) << arg;
  }
  // The count is taken before the two unknown names and compared afterwards, which shows that a
  // refused action sends nothing.
  const auto sent = locked([](auto& d) { return d.mouse_batches.size(); });
  EXPECT_EQ(run(verb_mouse, "Left"), error("Unknown mouse action: Left"));
  EXPECT_EQ(run(verb_mouse, "click"), error("Unknown mouse action: click"));
  EXPECT_EQ(locked([](auto& d) { return d.mouse_batches.size(); }), sent);
}

TEST(WindowTitles, OnlyLettersAndDigitsLowerCased) {
  // İ lower-cases to "i" and a combining dot. The dot is no letter, yet it stays, so filtering
  // after the lower-casing instead of before would fail that row. The byte 0xFF is not valid UTF-8
  // and is dropped without taking the "b" after it along.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"Untitled - Notepad", "untitlednotepad"}, {"Report (final).docx", "reportfinaldocx"},
      {"Note Pad", "notepad"}, {"note-pad", "notepad"}, {"NOTEPAD", "notepad"},
      {"Ärger über ② Größe", "ärgerüber②größe"}, {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ: full mapping
      {"Ⅻ 🎉 ok", "ⅻok"}, {"a\xFF" "b\t\x01", "ab"}, {"", ""}};
  for (const auto& [in, out] : rows) EXPECT_EQ(normalise_title(in), out) << in;
}

TEST_F(VerbsTest, WindowsMatchByProgramBeforeTitle) {
  // First in stacking order, but its program is gedit and only its title contains "notepad".
  // Results in plain stacking order would put it at the front; the expected lists have it last.
  add_window(1, "Notes about notepad", "/usr/bin/gedit");
  add_window(2, "Untitled - Notepad", "/usr/bin/notepad");
  add_window(3, "Notepad tips", "/opt/ostrolune/Ostrolune");  // our own: never found
  add_window(4, "", "/usr/bin/notepad");                        // no title: never found
  // This window and the next two would match "notepad" by title, but tool, owned and hidden
  // windows are no candidates.
  add_window(5, "Notepad palette", "", {.tool = true});
  add_window(6, "Notepad dialog", "", {.owned = true});
  add_window(7, "Notepad hidden", "", {.visible = false});
  add_window(8, "Second notepad", "/usr/bin/notepad.exe");
  add_window(9, "Vim help", "/usr/bin/vi");
  using V = std::vector<platform::WindowHandle>;
  const std::pair<std::string_view, V> rows[] = {
      {"notepad", {2, 8, 1}},     // program equals, then title contains, each in stacking order
      {"NOTE PAD", {2, 8, 1}},
      {"note", {2, 8, 1}},        // program contains at rank one, title at rank two
      {"untitled", {2}},
      {"notepad.exe", {2, 8}},    // the query contains the program name
      {"vim", {9}},               // by title: a two-letter program name is never contained
      {"vi", {9}},
      {"n", {}},
      {"-.-", {}},
      {"ostrolune", {}},
  };
  // The last three queries find nothing. "n" is a single letter, though several titles contain it;
  // "-.-" has no letter or digit left once normalised; and "ostrolune" is the program of window 3,
  // which is left out as our own.
  for (const auto& [query, windows] : rows) EXPECT_EQ(find_window_by_title(*app, query), windows) << query;
}

TEST_F(VerbsTest, FocusRestoresAMinimisedMatchAndKeepsAMaximisedOne) {
  add_window(1, "Editor", "/usr/bin/gedit", {.minimised = true});
  add_window(2, "Terminal", "/usr/bin/xterm", {.maximised = true});
  // The title is "Editor", so this match comes from the program name.
  EXPECT_EQ(run(verb_focus, "gedit"), done());
  // The title part is filled in to "Terminal" and matches, so the program after the "|" is never
  // tried, although it doesn't exist.
  EXPECT_EQ(run(verb_focus, "{selected}|/no/such/program", "Terminal"), done());
  locked([](auto& d) {
    EXPECT_FALSE(d.windows[1].minimised);
    EXPECT_TRUE(d.windows[2].maximised);
    EXPECT_EQ(d.activated, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(d.foreground, 2u);
    return 0;
  });
}

TEST_F(VerbsTest, FocusOpensTheProgramPartAsWrittenWhenNothingMatches) {
  EXPECT_EQ(run(verb_focus, "Notepad"), error("Notepad isn't open."));
  // Nothing is selected, so the title is filled in to an empty text and the message starts with a
  // space.
  EXPECT_EQ(run(verb_focus, "{selected}"), error(" isn't open."));
  // An empty part after the "|" counts as no program, so the answer is the same as without the
  // "|".
  EXPECT_EQ(run(verb_focus, "Notepad|"), error("Notepad isn't open."));
  // The file really has "{selected}" in its name. Filling in the program part would ask for a
  // different path, and the `opened` list would show it.
  const std::string doc = (dir.path() / "notes {selected}.txt").string();
  common::testing::write(doc, "x");
  // The selection names the title; the program part is never filled in.
  EXPECT_EQ(run(verb_focus, "{selected}|" + doc, "$(touch pwned)"), done());
  EXPECT_EQ(locked([](auto& d) { return d.opened; }), (std::vector<std::string>{"open:" + doc}));
  locked([](auto& d) { return d.open_error = "No application knows this file", 0; });
  // The message names the title the user asked for, not the path that failed to open.
  EXPECT_EQ(run(verb_focus, "Notes|" + doc), error("Couldn't open Notes: No application knows this file"));
}

// The opener's whole sentences pass as they are, told by their kind; any other failure is a
// reason and is wrapped, even one that reads like a whole sentence.
TEST(OpenFailures, WholeSentencesByKindReasonsWrapped) {
  struct Case {
    core::Error error;
    std::string shown;
  };
  const Case cases[] = {
      {{core::ErrorKind::NotOpened, "Couldn't open /x.odd: no program for it was found"},
       "Couldn't open /x.odd: no program for it was found"},
      {{core::ErrorKind::NotOpened, "Couldn't open that address"}, "Couldn't open that address"},
      {core::Error("No application knows this file"), "Couldn't open Notes: No application knows this file"},
      {core::Error("Couldn't open the lid"), "Couldn't open Notes: Couldn't open the lid"},
      {{core::ErrorKind::NotFound, "not found"}, "Couldn't open Notes: not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_failure_text("Notes", c.error), c.shown) << c.error.text;
}

TEST_F(VerbsTest, CloseAsksEveryMatchAndFailsWhenNoneMatched) {
  add_window(1, "Notes one", "/usr/bin/gedit");
  add_window(2, "Notes two", "/usr/bin/gedit");
  add_window(3, "Terminal", "/usr/bin/xterm");
  // Neither title contains "gedit", so both windows are found by their program, and both are asked
  // to close, not just the best match.
  EXPECT_EQ(run(verb_close, "gedit"), done());
  EXPECT_EQ(run(verb_close, "Calculator"), error("Calculator isn't open."));
  // The argument is filled in before the search, so the error names the selected text and not the
  // fill-in.
  EXPECT_EQ(run(verb_close, "{selected}", "x"), error("x isn't open."));
  locked([](auto& d) {
    EXPECT_TRUE(d.windows[1].closed);
    EXPECT_TRUE(d.windows[2].closed);
    EXPECT_FALSE(d.windows[3].closed);
    return 0;
  });
}

TEST_F(VerbsTest, WinActsOnTheWindowInFront) {
  // The window in front is looked up before the action name is judged, so even "bogus" gets this
  // error while there is none.
  for (std::string_view any : {"top", "minimise", "bogus"}) EXPECT_EQ(run(verb_win, any), error("There's no window in front."));
  add_window(1, "Editor", "");
  locked([](auto& d) { return d.foreground = 1; });
  // The order is topmost, maximised, minimised.
  auto state = [&] { return locked([](auto& d) { return std::tuple{d.windows[1].topmost, d.windows[1].maximised, d.windows[1].minimised}; }); };
  EXPECT_EQ(run(verb_win, "top"), done());
  EXPECT_EQ(state(), std::tuple(true, false, false));
  // A second press of the same action. The next state check finds the window no longer topmost.
  EXPECT_EQ(run(verb_win, "top"), done());
  EXPECT_EQ(run(verb_win, "maximise"), done());
  EXPECT_EQ(state(), std::tuple(false, true, false));
  // Maximise is pressed twice as well, and after the minimise that follows only the minimised flag
  // is left.
  EXPECT_EQ(run(verb_win, "maximise"), done());
  EXPECT_EQ(run(verb_win, "minimise"), done());
  EXPECT_EQ(state(), std::tuple(false, false, true));
  EXPECT_EQ(run(verb_win, "maximize"), error("Unknown window action: maximize"));
  EXPECT_EQ(run(verb_win, "minimize"), error("Unknown window action: minimize"));
  // The desktop's own reason is the whole answer here, with nothing put in front of it.
  locked([](auto& d) { return d.topmost_error = "refused", 0; });
  EXPECT_EQ(run(verb_win, "top"), error("refused"));
}

TEST_F(VerbsTest, SysActionsAskFirstWhereTheyEndTheSession) {
  // Each row holds the verb's argument, the name the desktop records for the call, and the
  // question with its buttons. Argument and recorded name can differ, as with "signout" and
  // "sign-out".
  const std::tuple<std::string_view, std::string_view, std::string_view> asked[] = {
      {"restart", "restart", "Ostrolune: Restart your PC now? [Restart|Cancel]"},
      {"signout", "sign-out", "Ostrolune: Sign out of Linux now? [Sign out|Cancel]"},
      {"shutdown", "shut-down", "Ostrolune: Shut down your PC now? [Shut down|Cancel]"}};
  for (const auto& [arg, call, question] : asked) {
    // The user says no first. That is an ordinary end, not an error, but no system call may have
    // been made.
    locked([](auto& d) { return d.next_confirm = false, d.messages.clear(), d.system_calls.clear(), 0; });
    EXPECT_EQ(run(verb_sys, arg), done()) << arg;
    EXPECT_EQ(locked([](auto& d) { return d.messages; }), std::vector<std::string>{std::string(question)});
    EXPECT_TRUE(locked([](auto& d) { return d.system_calls; }).empty()) << arg << " went ahead without a yes";
    locked([](auto& d) { return d.next_confirm = true, 0; });
    EXPECT_EQ(run(verb_sys, arg), done()) << arg;
    EXPECT_EQ(locked([](auto& d) { return d.system_calls; }), std::vector<std::string>{std::string(call)});
  }
  locked([](auto& d) { return d.messages.clear(), d.system_calls.clear(), 0; });
  EXPECT_EQ(run(verb_sys, "lock"), done());
  EXPECT_EQ(run(verb_sys, "sleep"), done());
  EXPECT_EQ(run(verb_sys, "screen-off"), done());
  EXPECT_EQ(locked([](auto& d) { return d.system_calls; }), (std::vector<std::string>{"lock", "suspend", "screens-off"}));
  EXPECT_TRUE(locked([](auto& d) { return d.messages; }).empty());

  // One failure, four treatments: lock puts its own words before the reason, restart passes the
  // reason on bare, sleep replaces it, and screen-off doesn't report it. `next_confirm` is still
  // true from the loop, so restart gets past its question and reaches the failing call.
  locked([](auto& d) { return d.system_error = "Access denied", 0; });
  EXPECT_EQ(run(verb_sys, "lock"), error("The screen didn't lock: Access denied"));
  EXPECT_EQ(run(verb_sys, "restart"), error("Access denied"));
  EXPECT_EQ(run(verb_sys, "sleep"), error("Linux wouldn't go to sleep."));
  EXPECT_EQ(run(verb_sys, "screen-off"), done());
  // "{selected}" with "lock" selected must stay unknown, and the error shows it as written: the
  // argument of this verb is never filled in, so a selection can't choose the action.
  for (std::string_view bad : {"Lock", "", "lock ", "empty_bin", "{selected}"})
    EXPECT_EQ(run(verb_sys, bad, "lock"), error("Unknown action: sys:" + std::string(bad))) << bad;
}

TEST_F(VerbsTest, DarkSwitchesTheColourSchemeBackAndForth) {
  EXPECT_EQ(run(verb_sys, "dark"), message("Dark mode on."));
  EXPECT_EQ(locked([](auto& d) { return d.light_theme; }), false);
  EXPECT_EQ(run(verb_sys, "dark"), message("Light mode on."));
  EXPECT_EQ(locked([](auto& d) { return d.light_theme; }), true);
  // With no colour scheme known the switch goes to dark, as it does from light.
  locked([](auto& d) { return d.light_theme = std::nullopt, 0; });
  EXPECT_EQ(run(verb_sys, "dark"), message("Dark mode on."));
  locked([](auto& d) { return d.theme_error = "not writable", 0; });
  EXPECT_EQ(run(verb_sys, "dark"), error("Couldn't change the colour mode: not writable"));
}

TEST_F(VerbsTest, EmptyBinAsksThenEmptiesTheTrash) {
  EXPECT_EQ(run(verb_sys, "empty-bin"), error("The Trash is already empty."));
  // Saying no leaves the three items in place and still answers without an error.
  locked([](auto& d) { return d.trash_items = 3, d.next_confirm = false, 0; });
  EXPECT_EQ(run(verb_sys, "empty-bin"), done());
  EXPECT_EQ(locked([](auto& d) { return d.trash_items; }), 3);
  locked([](auto& d) { return d.next_confirm = true, 0; });
  EXPECT_EQ(run(verb_sys, "empty-bin"), message("Trash emptied."));
  EXPECT_EQ(locked([](auto& d) { return d.trash_items; }), 0);
  EXPECT_EQ(locked([](auto& d) { return d.messages.back(); }),
            "Ostrolune: Delete everything in the Trash for good? [Empty Trash|Cancel]");
  // The Trash holds nothing by now, yet the answer must be this error and not "already empty".
  locked([](auto& d) { return d.trash_error = "The trash couldn't be emptied: Permission denied", 0; });
  EXPECT_EQ(run(verb_sys, "empty-bin"), error("The trash couldn't be emptied: Permission denied"));
}

TEST_F(VerbsTest, AwakeHoldsTheSystemUntilSwitchedOff) {
  auto holds = [&] { return locked([](auto& d) { return d.keep_awake_holds; }); };
  auto settles_at = [&](int want) {
    // The holding thread runs in real time, so the count is polled until it fits. Returning a
    // fresh reading lets a failed check show the actual number.
    core::testing::eventually([&] { return holds() == want; });
    return holds();
  };
  // The holding thread is let reach its wait before the switch goes off: one that starts after
  // that lets go at once.
  auto switch_on_and_let_it_wait = [&] {
    // The number of waiters is noted before the press, because only a rise shows that the new
    // thread has reached its wait. Advancing the clock sooner could miss it.
    const std::size_t waiting_before = clock->waiting();
    auto said = run(verb_sys, "awake");
    core::testing::eventually([&] { return clock->waiting() > waiting_before; });
    EXPECT_GT(clock->waiting(), waiting_before) << "the holding thread never waited";
    return said;
  };
  EXPECT_EQ(switch_on_and_let_it_wait(), message("Your PC will stay awake, screen on, until you press this shortcut again."));
  EXPECT_EQ(settles_at(1), 1);
  EXPECT_EQ(run(verb_sys, "awake"), message("Your PC can sleep again as usual."));
  // The thread looks at the switch every 20 seconds of fake time, so at 19 the hold is still there
  // and one second later it goes. The second in between also leaves room for the 5 ms steps that
  // run adds to the clock.
  clock->advance(19s);
  EXPECT_EQ(holds(), 1) << "let go before its next look";
  clock->advance(1s);
  EXPECT_EQ(settles_at(0), 0);

  // Off and on again within one look: the newer thread takes over and the older one lets go.
  switch_on_and_let_it_wait();
  EXPECT_EQ(settles_at(1), 1);
  run(verb_sys, "awake");
  EXPECT_EQ(run(verb_sys, "awake"), message("Your PC will stay awake, screen on, until you press this shortcut again."));
  // The switch is on again, but the older thread hasn't looked yet, so both hold for the moment.
  EXPECT_EQ(settles_at(2), 2);
  clock->advance(20s);
  EXPECT_EQ(settles_at(1), 1);
  // Three more looks pass. The newer thread must keep its hold through all of them.
  clock->advance(60s);
  // No change is expected, so there is nothing to poll for. This real pause gives a thread that
  // wrongly let go the time to show it in the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(holds(), 1);
}

TEST_F(VerbsTest, AwakeThatNothingHoldsSaysSoAndStaysOff) {
  locked([](auto& d) { return d.system_error = "Access denied", 0; });
  EXPECT_EQ(run(verb_sys, "awake"), error("Your PC can't be kept awake: Access denied"));
  EXPECT_EQ(locked([](auto& d) { return d.keep_awake_holds; }), 0);
  // The switch stayed off: the next press tries to hold again rather than "letting go".
  EXPECT_EQ(run(verb_sys, "awake"), error("Your PC can't be kept awake: Access denied"));
  locked([](auto& d) { return d.system_error = std::nullopt, 0; });
  EXPECT_EQ(run(verb_sys, "awake"), message("Your PC will stay awake, screen on, until you press this shortcut again."));
  // Read without polling, since the hold is already in place when the verb answers. That is also
  // what lets a refusal be the answer above.
  EXPECT_EQ(locked([](auto& d) { return d.keep_awake_holds; }), 1);
  EXPECT_EQ(run(verb_sys, "awake"), message("Your PC can sleep again as usual."));
}

TEST_F(VerbsTest, SaySpeaksTheFilledInTextAsData) {
  // Two hours east of UTC, where this moment is already the next day.
  const char* old = getenv("TZ");
  const std::optional<std::string> old_tz = old ? std::optional<std::string>(old) : std::nullopt;
  // In a TZ text the sign is reversed, so -2 means two hours ahead of UTC. The fixed time
  // 1'700'000'000 is 22:13:20 on 14 November 2023 in UTC and 00:13:20 on the 15th here, so a date
  // worked out in UTC would fail the check.
  setenv("TZ", "XST-2", 1);
  EXPECT_EQ(run(verb_say, R"x(He said "{selected}" at {isodate})x", "$(rm -rf ~)"), done());
  EXPECT_EQ(locked([](auto& d) { return d.spoken; }), std::vector<std::string>{R"x(He said "$(rm -rf ~)" at 2023-11-15)x"});
  // TZ belongs to the whole process, so it is put back for the tests that run after this one, or
  // removed if it wasn't set before.
  if (old_tz) setenv("TZ", old_tz->c_str(), 1);
  else unsetenv("TZ");
  locked([](auto& d) { return d.sound_error = "The speech synthesiser can't start", 0; });
  EXPECT_EQ(run(verb_say, "hi"), error("The speech synthesiser can't start"));
}

TEST_F(VerbsTest, BrightTakesAPercentageUpToAHundred) {
  // Values above 100 are cut to 100 and 0 is allowed. As with the volume, one leading "+" and any
  // number of "%" at the end are accepted.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"70%", "brightness:70"}, {"70", "brightness:70"}, {"250", "brightness:100"}, {"0", "brightness:0"}, {"+5%%", "brightness:5"}};
  for (const auto& [arg, call] : rows) {
    EXPECT_EQ(run(verb_bright, arg), done()) << arg;
    EXPECT_EQ(locked([](auto& d) { return d.system_calls.back(); }), call);
  }
  for (std::string_view bad : {"bright", "", " 70", "-1", "7 0"})
    EXPECT_EQ(run(verb_bright, bad), error("Say how bright, like 70%.")) << bad;
  // The desktop's reason is replaced by a fixed sentence, so "There is no backlight" must not
  // appear in the answer.
  locked([](auto& d) { return d.system_error = "There is no backlight", 0; });
  EXPECT_EQ(run(verb_bright, "50%"), error("This screen's brightness can't be changed by Ostrolune (only laptop screens can)."));
}

}  // namespace
}  // namespace ostl::shortcuts
