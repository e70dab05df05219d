/*
 * Checks how shortcuts and reminders are read and written, how keys are worded, and which action a
 * key event leads to. The reader tests put bytes in a fresh temporary directory and load them. The
 * handler tests build a HandlerApp, which registers the settings, the custom list and the wheel's
 * states, then send it key events. Opening the wheel works on other threads, so those threads are
 * waited for before shared state is checked or torn down.
 */
#include "shortcuts/shortcuts.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "clipboard/clipboard.hpp"
#include "common/testing.hpp"
#include "platform/testing.hpp"
#include "shortcuts/reminders.hpp"
#include "common/settings.hpp"
#include "wheel/preview.hpp"
#include "wheel/threads.hpp"
#include "wheel/wheel.hpp"

namespace ostl::shortcuts {
namespace {

namespace fs = std::filesystem;

using common::testing::write;

TEST(ShortcutsReader, Table) {
  // The id differs from the default's "share", so the expected ids tell a file that was read from
  // the fallback.
  const std::string share = R"({"id":"s","keys":"alt+KeyS","kind":"open","target":"ostrolune:share","label":"Share"})";
  // Valid in everything but its target, so only the filter on the retired target can remove it.
  const std::string chats = R"({"id":"c","keys":"alt+KeyC","kind":"open","target":"ostrolune:chats","label":"Chats"})";
  struct Case {
    const char* name;
    // No value means no file is written, which is a different case from a file with unusable
    // content.
    std::optional<std::string> bytes;
    // The ids left after loading, in order. The byte 0xFF can't occur in UTF-8, so that file
    // counts as unreadable and gives the default, while readable text that isn't JSON gives an
    // empty list.
    std::vector<std::string> ids;
  } cases[] = {
      {"missing", std::nullopt, {"share"}},
      {"not UTF-8", "[\"\xff\"]", {"share"}},
      {"empty array", "[]", {}},
      {"not JSON", "shortcuts", {}},
      {"chats removed", "[" + chats + "," + share + "]", {"s"}},
      {"missing label", R"([{"id":"x","keys":"alt+x","kind":"do","target":"sys:lock"}])", {}},
      {"steps and said", R"([{"id":"x","keys":"alt+x","kind":"do","target":"sys:lock","label":"","then":[{"kind":"wait","target":"1"}],"said":"hi"}])", {"x"}},
      {"bad step", R"([{"id":"x","keys":"alt+x","kind":"do","target":"sys:lock","label":"","then":[{"kind":"wait"}]}])", {}},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps an earlier file from standing in for a missing one.
    platform::testing::TempDir dir;
    if (c.bytes) write(dir / "shortcuts.json", *c.bytes);
    Shortcuts s = load_shortcuts(dir / "shortcuts.json");
    std::vector<std::string> ids;
    for (const auto& custom : s.list) ids.push_back(custom.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  EXPECT_EQ(default_custom_shortcut().label, "Send to or from your phone");
}

TEST(ShortcutsRecord, ThenWrittenOnlyWhenNotEmptyAndSaidNever) {
  Custom c = default_custom_shortcut();
  // Set to a value so that its absence from the output shows it is skipped even when present.
  c.said = "x";
  // Comparing the dumped text checks the order of the fields as well as their values.
  EXPECT_EQ(custom_to_json(c).dump(),
            R"({"id":"share","keys":"alt+KeyS","kind":"open","target":"ostrolune:share","label":"Send to or from your phone"})");
  c.then = {{"wait", "2"}};
  EXPECT_EQ(custom_to_json(c)["then"].dump(), R"([{"kind":"wait","target":"2"}])");
}

TEST(KeyDisplayText, Table) {
  // Covers the edges of the splitting: "win" is not a known modifier and keeps its spelling,
  // "alt+Key" loses the whole prefix and ends in a plus sign, and an empty text stays empty. The
  // cmd and command cases expect the same word as super.
  for (auto [in, out] : {std::pair<const char*, const char*>{"alt+KeyQ", "Alt+Q"}, {"alt+q", "Alt+q"},
                         {"ctrl+shift+space", "Ctrl+Shift+space"}, {"Alt+Z", "Alt+Z"}, {"control + Digit1", "Ctrl+1"},
                         {"super+F5", "Super+F5"}, {"cmd+KeyA", "Super+A"},
                         {"alt+shift+KeyV", "Alt+Shift+V"}, {"ctrl+alt+Space", "Ctrl+Alt+Space"}, {"alt+Digit1", "Alt+1"},
                         {"super+KeyE", "Super+E"}, {"alt+Backquote", "Alt+Backquote"}, {"win+KeyD", "win+D"},
                         {"ctrl+", "Ctrl+"}, {"", ""}, {"alt+Key", "Alt+"}, {"alt+key", "Alt+key"},
                         {"command+Digit", "Super+"}}) {
    EXPECT_EQ(key_display_text(in), out) << in;
  }
  // The texts are joined as given, without being reworded: "Alt+q" keeps its small letter.
  EXPECT_EQ(shortcut_taken_text({"Alt+q", "Alt+v"}),
            "Alt+q and Alt+v is already used by another program. Pick a different key in Ostrolune's Settings.");
}

TEST(RemindersReader, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    // How many reminders should be left. An entry without `due` or with a negative id leaves none,
    // while a missing `fired` is accepted.
    std::size_t count;
  } cases[] = {
      {"missing", std::nullopt, 0},
      {"fired defaults to false", R"([{"id":1,"text":"tea","due":100}])", 1},
      {"missing due", R"([{"id":1,"text":"tea"}])", 0},
      {"negative id", R"([{"id":-1,"text":"tea","due":100}])", 0},
      {"byte-order mark", "\xEF\xBB\xBF[]", 0},
  };
  for (const auto& c : cases) {
    platform::testing::TempDir dir;
    if (c.bytes) write(dir / "reminders.json", *c.bytes);
    Reminders r = load_reminders(dir / "reminders.json");
    EXPECT_EQ(r.list.size(), c.count) << c.name;
    // Only a case that expects an entry may look at the first one; indexing an empty vector is
    // undefined.
    if (c.count) {
      EXPECT_FALSE(r.list[0].fired);
    }
  }
}

TEST(RemindersRecord, WrittenInKeyOrderAndReadBack) {
  // The quotes need escaping in JSON, and the negative `due` shows that a time before the epoch is
  // kept, unlike a negative id.
  const Reminder r{7, "tea \"now\"", -5, true};
  const auto j = reminder_to_json(r);
  EXPECT_EQ(j.dump(), R"({"id":7,"text":"tea \"now\"","due":-5,"fired":true})");
  // value() throws if decoding failed, so a refused record fails the test instead of being
  // compared.
  EXPECT_EQ(reminder_from_json(j).value(), r);
}


// An App with just the states the key handler and the wheel use. The default keys are distinct, so
// a test replaces only the ones it is about.
struct HandlerApp {
  common::testing::TestApp t;
  // Parsed once here because the handler takes the paste-stack key already parsed, unlike the keys
  // from the settings.
  platform::Hotkey paste = *platform::parse_hotkey(clipboard::kPasteStackKey);
  HandlerApp(std::string wheel = "alt+q", std::string gallery = "alt+v", std::string search = "alt+space",
             std::vector<Custom> customs = {}) {
    common::Settings s;
    s.wheel_key = std::move(wheel);
    s.gallery_key = std::move(gallery);
    s.search_key = std::move(search);
    t.app->states().manage<common::Store>(common::Store{t.dir.path() / "settings.json", s});
    t.app->states().manage<Shortcuts>(Shortcuts{t.dir.path() / "shortcuts.json", std::move(customs)});
    t.app->states().manage<wheel::WheelState>();
    t.app->states().manage<wheel::PreviewState>();
  }
  // Runs before the members are destroyed, so no wheel thread is left using the App when `t` goes
  // away.
  ~HandlerApp() { wheel::wait_wheel_threads(*t.app); }
  // The event text must parse, since the result is dereferenced directly. Unparsable keys are
  // tested through the settings and the custom list instead.
  ShortcutChoice choose(std::string_view text, platform::KeyState state) {
    return choose_shortcut(*t.app, *platform::parse_hotkey(text), state, paste);
  }
};

// Only the id and keys vary; matching doesn't look at the kind or target, so any values do.
Custom custom(std::string id, std::string keys) {
  Custom c;
  c.id = std::move(id);
  c.keys = std::move(keys);
  c.kind = "do";
  c.target = "text:upper";
  return c;
}

TEST(GlobalShortcut, RowTable) {
  using A = ShortcutAction;
  using platform::KeyState;
  // One event against one setup. The gallery and search keys are the same in every case, so a row
  // states only the wheel key and the custom shortcuts.
  struct Case {
    const char* what;
    std::string wheel;
    std::vector<Custom> customs;
    std::string pressed;
    KeyState state;
    A action;
    std::string custom_id;
  };
  // Two spellings of one key, so both entries match alt+k and only the list order can decide
  // between them.
  const std::vector<Custom> two = {custom("first", "alt+KeyK"), custom("second", "Alt+K")};
  // Where two rows could claim a key, the case shows which comes first: the gallery wins over a
  // custom shortcut on alt+v, but a custom shortcut on Escape wins over closing the wheel. A key
  // that doesn't parse is passed over, so with the wheel on "alt+Nope" a press of alt+q reaches
  // the custom shortcut "q".
  const Case cases[] = {
      {"wheel press", "alt+q", {}, "Alt+Q", KeyState::Pressed, A::WheelPress, ""},
      {"wheel written as a code", "alt+KeyQ", {}, "alt+q", KeyState::Pressed, A::WheelPress, ""},
      {"wheel release", "alt+q", {}, "alt+KeyQ", KeyState::Released, A::WheelRelease, ""},
      {"gallery", "alt+q", {}, "alt+v", KeyState::Pressed, A::Gallery, ""},
      {"gallery release", "alt+q", {}, "alt+v", KeyState::Released, A::None, ""},
      {"search", "alt+q", {}, "alt+Space", KeyState::Pressed, A::Search, ""},
      {"search release", "alt+q", {}, "alt+Space", KeyState::Released, A::None, ""},
      {"paste stack", "alt+q", {}, "alt+shift+KeyV", KeyState::Pressed, A::PasteStack, ""},
      {"paste stack release", "alt+q", {}, "alt+shift+v", KeyState::Released, A::None, ""},
      {"custom: first in list order", "alt+q", two, "alt+k", KeyState::Pressed, A::Custom, "first"},
      {"custom release", "alt+q", two, "alt+k", KeyState::Released, A::None, ""},
      {"custom with the gallery's keys: the gallery", "alt+q", {custom("g", "alt+KeyV")}, "alt+v", KeyState::Pressed,
       A::Gallery, ""},
      {"unparsable custom passed over", "alt+q", {custom("bad", "alt+Nope"), custom("ok", "alt+k")}, "alt+k",
       KeyState::Pressed, A::Custom, "ok"},
      {"unparsable wheel key matches nothing", "alt+Nope", {custom("q", "alt+q")}, "alt+q", KeyState::Pressed,
       A::Custom, "q"},
      {"unparsable wheel key, release", "alt+Nope", {}, "alt+q", KeyState::Released, A::None, ""},
      {"no row", "alt+q", {}, "ctrl+F7", KeyState::Pressed, A::None, ""},
      {"Escape: the wheel's close key", "alt+q", {}, "Escape", KeyState::Pressed, A::WheelClose, ""},
      {"Escape's release", "alt+q", {}, "Escape", KeyState::Released, A::None, ""},
      {"Escape as a custom shortcut: the shortcut", "alt+q", {custom("esc", "Escape")}, "Escape", KeyState::Pressed,
       A::Custom, "esc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new App for each case, so no state carries over from the row before.
    HandlerApp h(c.wheel, "alt+v", "alt+space", c.customs);
    const ShortcutChoice got = h.choose(c.pressed, c.state);
    EXPECT_EQ(got.action, c.action);
    // An empty expected id also checks that the other actions carry no shortcut.
    EXPECT_EQ(got.custom ? got.custom->id : "", c.custom_id);
  }
}

TEST(GlobalShortcut, WheelKeyPressReleaseAndRepeat) {
  HandlerApp h;
  const platform::Hotkey q = *platform::parse_hotkey("alt+q");
  // Reads the flag inside the guard, because the wheel's threads change the same state.
  auto held = [&] { return h.t.app->states().get<wheel::WheelState>().with([](wheel::WheelState& w) { return w.key_held; }); };
  on_global_shortcut(*h.t.app, q, platform::KeyState::Pressed, h.paste);
  // The opening finishes on another thread; without this wait the flag and the notice might not be
  // settled yet.
  wheel::wait_wheel_threads(*h.t.app);
  // Nothing selected: the opening told the user and let the key go.
  EXPECT_FALSE(held());
  {
    // The simulated desktop is shared with other threads, so its lists are read under its mutex.
    std::lock_guard g(h.t.desktop->mu);
    ASSERT_EQ(h.t.desktop->notifications.size(), 1u);
  }
  // A second press before the release does nothing: no second opening, no second notice.
  h.t.app->states().get<wheel::WheelState>().with([](wheel::WheelState& w) { w.key_held = true; });
  // The flag was set by hand just before, so this press looks like the key repeating while held
  // down.
  on_global_shortcut(*h.t.app, q, platform::KeyState::Pressed, h.paste);
  wheel::wait_wheel_threads(*h.t.app);
  {
    std::lock_guard g(h.t.desktop->mu);
    // Still the one notice from the first press; a second opening with nothing selected would have
    // added another.
    EXPECT_EQ(h.t.desktop->notifications.size(), 1u);
  }
  // The release clears the flag before the handler returns, so no wait is needed before the check.
  on_global_shortcut(*h.t.app, q, platform::KeyState::Released, h.paste);
  EXPECT_FALSE(held());
}

}  // namespace
}  // namespace ostl::shortcuts
