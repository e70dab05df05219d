/*
 * Runs shortcuts against a simulated app and checks what comes out: notifications, pasted and
 * typed text, opened targets, pressed keys and time slept. The runner blocks until its last step,
 * so results are read right after the call without polling. For terminals, a wrapper around the
 * simulated input changes how copy, paste and typing are answered and records the keys.
 */
#include "shortcuts/run.hpp"

#include <gtest/gtest.h>

#include "clipboard/snippets.hpp"
#include "shell/page_server.hpp"
#include "shortcuts/test_app.hpp"

namespace ostl::shortcuts {
namespace {

using testing::ActionApp;

// The label is the name that messages about a missing action or missing files show, so the tests
// look for "Tester" there.
Custom shortcut(std::string kind, std::string target, std::vector<Step> then = {}) {
  Custom c;
  c.id = "t";
  c.keys = "alt+KeyT";
  c.kind = std::move(kind);
  c.target = std::move(target);
  c.label = "Tester";
  c.then = std::move(then);
  return c;
}

TEST(StepRunner, WaitTargets) {
  // Readable numbers outside the range go to the nearer bound, infinity included, while text that
  // isn't wholly a number gives one second.
  struct Case {
    const char* target;
    double seconds;
  } cases[] = {{"0", 0.1}, {"-5", 0.1}, {"0.05", 0.1}, {"1e9", 86400}, {"abc", 1}, {"", 1},
               {" 2.5 ", 2.5}, {"nan", 1}, {"inf", 86400}, {"3x", 1}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(wait_seconds(c.target), c.seconds) << c.target;
}

TEST(StepRunner, OneStepRunsWithoutAPauseAndFurtherStepsAreSpaced) {
  ActionApp one;
  shortcut_run(*one.app, shortcut("do", "show:hi"));
  EXPECT_EQ(one.notifications(), std::vector<std::string>{"hi"});
  EXPECT_EQ(one.clock->slept_ms(), 0);

  ActionApp three;
  shortcut_run(*three.app, shortcut("do", "show:a", {{"wait", "2.5"}, {"do", "show:b"}}));
  EXPECT_EQ(three.notifications(), (std::vector<std::string>{"a", "b"}));
  // A pause before the wait step, the 2.5 seconds of the step itself, and a pause before the last
  // one.
  EXPECT_EQ(three.clock->slept_ms(), 250 + 2500 + 250);
}

TEST(StepRunner, AnErrorStopsTheRunAndAMissingActionDoesNot) {
  ActionApp t;
  // The name isn't known in this spelling, so the step fails and the typing after it must not
  // happen.
  shortcut_run(*t.app, shortcut("do", "SYS:lock", {{"type", "never"}}));
  EXPECT_EQ(t.notifications(), std::vector<std::string>{"Unknown action: SYS:lock"});
  EXPECT_TRUE(t.pasted.empty());

  ActionApp gone;
  // The first action doesn't exist; the second does, but no files are selected. Both only send a
  // message, and the run reaches its last step.
  shortcut_run(*gone.app, shortcut("action", "no-such-action", {{"action", "fmt:png"}, {"do", "show:after"}}));
  EXPECT_EQ(gone.notifications(),
            (std::vector<std::string>{"\"Tester\" no longer exists. Choose another in Shortcuts.",
                                      "Select files in your file manager first, then press the key for \"Tester\".",
                                      "after"}));
}

// The window in front as a terminal: the sim's keys and windows, with the copy and paste keys,
// the held selection and the typed keys of a terminal.
class TerminalInput final : public platform::Input {
 public:
  TerminalInput(std::unique_ptr<platform::Input> sim, platform::ClipboardKeys keys, std::optional<std::string> primary)
      : sim_(std::move(sim)), keys_(keys), primary_(std::move(primary)) {}
  platform::WindowHandle foreground_window() override { return sim_->foreground_window(); }
  std::optional<std::filesystem::path> window_program(platform::WindowHandle w) override { return sim_->window_program(w); }
  bool activate_window(platform::WindowHandle w) override { return sim_->activate_window(w); }
  bool key_down(std::uint16_t vk) override { return sim_->key_down(vk); }
  // Notes the presses but not the releases, then passes everything on, so the simulated app still
  // copies and pastes.
  void send_keys(std::span<const platform::KeyEvent> events) override {
    for (const auto& e : events)
      if (!e.up) pressed.push_back(e.vk);
    sim_->send_keys(events);
  }
  void send_mouse(std::span<const platform::MouseEvent> events) override { sim_->send_mouse(events); }
  platform::ClipboardKeys clipboard_keys(platform::WindowHandle) override { return keys_; }
  std::optional<std::string> selected_text(platform::WindowHandle) override { return primary_; }
  // Noted here and not passed on, so text typed this way shows up in `typed` and not in the app's
  // pasted texts.
  bool type_keys(std::string_view text) override {
    typed.emplace_back(text);
    return true;
  }
  std::vector<std::uint16_t> pressed;  // every key pressed down, in order
  std::vector<std::string> typed;

 private:
  std::unique_ptr<platform::Input> sim_;
  platform::ClipboardKeys keys_;
  std::optional<std::string> primary_;
};

TerminalInput& as_terminal(ActionApp& t, platform::ClipboardKeys keys, std::optional<std::string> primary = {}) {
  auto wrapped = std::make_unique<TerminalInput>(std::move(t.app->platform().input), keys, std::move(primary));
  // Taken before the pointer is moved into the app. The object itself stays where it is, so the
  // reference holds as long as the app keeps this input.
  auto& out = *wrapped;
  t.app->platform().input = std::move(wrapped);
  return out;
}

TEST(StepRunner, TerminalsAreNeverSentCtrlCOrCtrlV) {
  using platform::ClipboardKeys;
  using namespace platform::vk;
  {
    // Ctrl+Shift+C and Ctrl+Shift+V where the terminal has them.
    ActionApp t;
    t.select("echo hi");
    auto& input = as_terminal(t, ClipboardKeys::Shifted);
    shortcut_run(*t.app, shortcut("type", "[{selected}]"));
    // The first three keys copy the selection for the placeholder, the last three paste the
    // finished text.
    EXPECT_EQ(input.pressed, (std::vector<std::uint16_t>{kCtrl, kShift, kC, kCtrl, kShift, kV}));
    EXPECT_EQ(t.pasted, std::vector<std::string>{"[echo hi]"});
  }
  {
    // xterm: no copy key, and the text goes in as typed keys, never through Ctrl+V.
    ActionApp t;
    t.select("echo hi");
    t.set_clipboard("before");
    auto& input = as_terminal(t, ClipboardKeys::NoKeys);
    shortcut_run(*t.app, shortcut("type", "[{selected}]"));
    EXPECT_TRUE(input.pressed.empty());
    // With no copy key and no held selection there is nothing to put between the brackets.
    EXPECT_EQ(input.typed, std::vector<std::string>{"[]"});
    // Typed keys don't need the clipboard, so what it held is still there.
    EXPECT_EQ(t.clipboard_text(), "before");
  }
  {
    // A selection the window in front holds is read without a key, and lands on the clipboard.
    ActionApp t;
    t.select("via keys");
    auto& input = as_terminal(t, ClipboardKeys::NoKeys, "held text");
    // The first step puts "got held text" on the clipboard and the second reads it from there, so
    // the clipboard is read afresh for each step.
    shortcut_run(*t.app, shortcut("do", "copy:got {selected}", {{"type", "{clipboard}"}}));
    EXPECT_TRUE(input.pressed.empty());
    EXPECT_EQ(input.typed, std::vector<std::string>{"got held text"});
  }
  {
    // Another window keeps Ctrl+C and Ctrl+V.
    ActionApp t;
    t.select("plain");
    auto& input = as_terminal(t, ClipboardKeys::Plain);
    shortcut_run(*t.app, shortcut("type", "<{selected}>"));
    EXPECT_EQ(input.pressed, (std::vector<std::uint16_t>{kCtrl, kC, kCtrl, kV}));
    EXPECT_EQ(t.pasted, std::vector<std::string>{"<plain>"});
  }
}

TEST(StepRunner, TheSelectionIsCopiedOnceBeforeTheFirstStep) {
  ActionApp t;
  // This text would turn up in the second step if the copied selection had not replaced it.
  t.set_clipboard("before");
  t.select("a b");
  shortcut_run(*t.app, shortcut("open", "https://example.org/?q={selected}",
                                {{"type", "[{clipboard}]"}, {"type", "<{selected} {date}>"}}));
  EXPECT_EQ(t.keys.front(), "copy");
  // Two of the steps mention the selection, yet it is copied once for the whole run.
  EXPECT_EQ(std::count(t.keys.begin(), t.keys.end(), "copy"), 1);
  EXPECT_EQ(t.opened(), std::vector<std::string>{"url:https://example.org/?q=a%20b"});
  // After the copy the clipboard holds the selection, so {clipboard} gives it too.
  EXPECT_EQ(t.pasted, (std::vector<std::string>{"[a b]", "<a b 05/03/2025>"}));
}

TEST(StepRunner, NothingSelectedLeavesAGap) {
  ActionApp t;
  // The path step gets the same empty text, which leaves "notes/".
  shortcut_run(*t.app, shortcut("type", "x{selected}y", {{"open", "notes/{selected}"}}));
  EXPECT_EQ(t.pasted, std::vector<std::string>{"xy"});
  EXPECT_EQ(t.opened(), std::vector<std::string>{"open:notes/"});
}

TEST(StepRunner, SelectedTextGoesIntoATypedTextOnlyAsText) {
  ActionApp t;
  t.set_clipboard("clip");
  t.select("{date} {clipboard}");
  // The template's own "{time}" is filled in, while the same kind of words coming from the
  // selection stay untouched.
  shortcut_run(*t.app, shortcut("type", "{selected}|{time}"));
  EXPECT_EQ(t.pasted, std::vector<std::string>{"{date} {clipboard}|09:07"});
}

TEST(StepRunner, PasteStepsByNoteId) {
  // Leading zeros and a plus sign are read as part of the number, but a leading blank is not.
  struct Case {
    const char* target;
    std::vector<std::string> pasted;
    std::vector<std::string> shown;
  } cases[] = {
      {"007", {"note {selected}: 2025-03-05"}, {"after"}},
      {"+7", {"note {selected}: 2025-03-05"}, {"after"}},
      {" 7", {}, {"That note is gone. Choose another in Shortcuts."}},
      {"8", {}, {"That note is gone. Choose another in Shortcuts."}},
      {"x", {}, {"That note is gone. Choose another in Shortcuts."}},
  };
  for (const Case& c : cases) {
    ActionApp t;
    t.app->states().get<clipboard::Snippets>().lock()->items = {
        clipboard::Snippet{.id = 7, .name = "n", .text = "note {selected}: {isodate}"}};
    // The further step tells whether the run went on: "after" appears only where the note was
    // found.
    shortcut_run(*t.app, shortcut("paste", c.target, {{"do", "show:after"}}));
    EXPECT_EQ(t.pasted, c.pasted) << c.target;
    EXPECT_EQ(t.notifications(), c.shown) << c.target;
  }
}

TEST(StepRunner, OpenRoutes) {
  struct Case {
    const char* target;
    std::vector<std::string> opened;
    std::vector<std::string> shown;
  } cases[] = {
      {"https://example.org", {"url:https://example.org"}, {}},
      {"mailto:a@b.example", {"url:mailto:a@b.example"}, {}},
      {"/home/me/file.txt", {"open:/home/me/file.txt"}, {}},
      {"ostrolune:notes", {}, {}},
      {"ostrolune:ostrolune:notes", {}, {}},
  };
  for (const Case& c : cases) {
    ActionApp t;
    // Subscribed before the run, so an event sent during it is waiting when asked for.
    const auto stream = t.app->event_hub().subscribe("main");
    shortcut_run(*t.app, shortcut("open", c.target));
    EXPECT_EQ(t.opened(), c.opened) << c.target;
    // A wait of 0 is enough, because the run has already ended.
    const std::string event = t.app->event_hub().next(stream, 0);
    if (std::string_view(c.target).starts_with("ostrolune:")) {
      // A doubled prefix opens the same tab as a single one.
      EXPECT_EQ(event, "event: open-tab\ndata: \"notes\"\n\n") << c.target;
    } else {
      EXPECT_EQ(event, "") << c.target;
    }
    EXPECT_EQ(t.notifications(), c.shown) << c.target;
  }
  // A path that can't be opened says why; an address that can't be opened says nothing.
  ActionApp failing;
  failing.desktop->open_error = "no program for it";
  // Each of the three fails to open, and none of them ends the run. The address stays silent,
  // while the other two say why. The unknown kind "bogus" is handled as something to open.
  shortcut_run(*failing.app, shortcut("open", "https://example.org", {{"open", "notepad.exe"}, {"bogus", "/x"}}));
  EXPECT_EQ(failing.notifications(), (std::vector<std::string>{"Couldn't open notepad.exe: no program for it",
                                                               "Couldn't open /x: no program for it"}));
}

}  // namespace
}  // namespace ostl::shortcuts
