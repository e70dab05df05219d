/*
 * Tests the readers and writers of custom shortcuts and reminders, and the texts that show keys to
 * the user. The reader tests write raw bytes to a file in a fresh folder, load it and compare what
 * came out; the record tests compare the exact JSON text, so key order counts too.
 */
#include "shortcuts/shortcuts.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "common/testing.hpp"
#include "platform/testing.hpp"
#include "shortcuts/reminders.hpp"

namespace ostl::shortcuts {
namespace {

namespace fs = std::filesystem;

using common::testing::write;

// A file that is missing or not UTF-8 gives the default shortcut, but one that reads and then
// fails to parse gives an empty list, as "[]" does.
TEST(ShortcutsReader, Table) {
  const std::string share = R"({"id":"s","keys":"alt+KeyS","kind":"open","target":"ostrolune:share","label":"Share"})";
  // Its target is the only thing that sets it apart in kind from `share`: the "chats removed" case
  // loads both and expects just "s".
  const std::string chats = R"({"id":"c","keys":"alt+KeyC","kind":"open","target":"ostrolune:chats","label":"Chats"})";
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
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
    platform::testing::TempDir dir;
    // The "missing" case has no bytes, so no file is made.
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
  // Set so that the dump below would show it if it were written.
  c.said = "x";
  EXPECT_EQ(custom_to_json(c).dump(),
            R"({"id":"share","keys":"alt+KeyS","kind":"open","target":"ostrolune:share","label":"Send to or from your phone"})");
  c.then = {{"wait", "2"}};
  EXPECT_EQ(custom_to_json(c)["then"].dump(), R"([{"kind":"wait","target":"2"}])");
}

// Codes such as "KeyQ" and "Digit1" lose their prefix, while a plain "q" keeps its case. Spaces
// round the plus go, and both "super" and "cmd" show as "Win".
TEST(KeyDisplayText, Table) {
  for (auto [in, out] : {std::pair<const char*, const char*>{"alt+KeyQ", "Alt+Q"}, {"alt+q", "Alt+q"},
                         {"ctrl+shift+space", "Ctrl+Shift+space"}, {"Alt+Z", "Alt+Z"}, {"control + Digit1", "Ctrl+1"},
                         {"super+F5", "Win+F5"}, {"cmd+KeyA", "Win+A"}}) {
    EXPECT_EQ(key_display_text(in), out) << in;
  }
  EXPECT_EQ(shortcut_taken_text({"Alt+q", "Alt+v"}),
            "Alt+q and Alt+v is already used by another program. Pick a different key in Ostrolune's Settings.");
}

// A record that lacks a required field or has an id below zero leaves the list empty.
TEST(RemindersReader, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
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
    // Only a loaded list has a first element to look at.
    if (c.count) {
      EXPECT_FALSE(r.list[0].fired);
    }
  }
}

TEST(RemindersRecord, WrittenInKeyOrderAndReadBack) {
  // The quotes test escaping, the negative `due` its signed type, and `fired` differs from its
  // default so that losing it would fail the comparison.
  const Reminder r{7, "tea \"now\"", -5, true};
  const auto j = reminder_to_json(r);
  EXPECT_EQ(j.dump(), R"({"id":7,"text":"tea \"now\"","due":-5,"fired":true})");
  EXPECT_EQ(reminder_from_json(j).value(), r);
}

}  // namespace
}  // namespace ostl::shortcuts
