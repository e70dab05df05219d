/*
 * Checks how a shortcut list is written, read, validated and saved, and what the editor is given,
 * against a simulated desktop that logs each hotkey call. The first tests call the pure functions
 * with tables of cases. The save tests start from SaveApp, which puts keys, state and file in
 * agreement on an old list, so that each test can compare all three after a save. The last tests
 * read the JSON of shortcuts_get, once through the command table and otherwise by a direct call.
 */
#include "shortcuts/editing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "common/settings.hpp"
#include "common/testing.hpp"
#include "core/json.hpp"
#include "platform/sim/sim.hpp"

namespace ostl::shortcuts {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// Builds a record that passes the checks once its key is a good one, so a table row spells out
// just what it tests. The defaults give a "do" record on sys:lock with no further steps.
Custom rec(std::string label, std::string keys, std::string kind = "do", std::string target = "sys:lock",
           std::vector<Step> then = {}) {
  Custom c;
  // The id is made from the label, so this must come before the label is moved into the record
  // further down; after the move the id could come out as a bare "sc-".
  c.id = "sc-" + label;
  c.keys = std::move(keys);
  c.kind = std::move(kind);
  c.target = std::move(target);
  c.label = std::move(label);
  c.then = std::move(then);
  return c;
}

// Pins the exact text: the member order, the two-space indent, and which members are left out. The
// first record has no steps and so gets no "then" at all, and its said text doesn't appear. In the
// second, quotes and the tab are escaped while the accented letter stays as it is.
TEST(ShortcutsFile, GoldenBytes) {
  Custom a = rec("Lock", "alt+KeyL");
  a.said = "never written";
  Custom b = rec("Say \"hi\"\t\u00e9", "ctrl+shift+KeyH", "type", "hello", {{"wait", "1"}, {"open", "ostrolune:search"}});
  EXPECT_EQ(shortcuts_file_text({a, b}),
            "[\n"
            "  {\n"
            "    \"id\": \"sc-Lock\",\n"
            "    \"keys\": \"alt+KeyL\",\n"
            "    \"kind\": \"do\",\n"
            "    \"target\": \"sys:lock\",\n"
            "    \"label\": \"Lock\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"sc-Say \\\"hi\\\"\\t\u00e9\",\n"
            "    \"keys\": \"ctrl+shift+KeyH\",\n"
            "    \"kind\": \"type\",\n"
            "    \"target\": \"hello\",\n"
            "    \"label\": \"Say \\\"hi\\\"\\t\u00e9\",\n"
            "    \"then\": [\n"
            "      {\n"
            "        \"kind\": \"wait\",\n"
            "        \"target\": \"1\"\n"
            "      },\n"
            "      {\n"
            "        \"kind\": \"open\",\n"
            "        \"target\": \"ostrolune:search\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "]");
  // An empty list is still an array, with no line break inside or after it.
  EXPECT_EQ(shortcuts_file_text({}), "[]");
}

// Sets out what the reader takes. Unknown members are skipped, but a missing or wrongly typed
// known one is refused; said may be null, then may not. A record may also be a plain array of five
// to seven values in member order, so eight are refused. A bad kind, key or empty label still
// reads, because those are left to check_custom_list.
TEST(ShortcutsFile, StrictReadTable) {
  struct Case {
    const char* what;
    const char* json;
    bool ok;
  } cases[] = {
      {"object", R"([{"id":"a","keys":"alt+k","kind":"do","target":"x","label":"L"}])", true},
      {"unknown member skipped", R"([{"id":"a","keys":"alt+k","kind":"do","target":"x","label":"L","extra":{"a":1}}])", true},
      {"said string", R"([{"id":"a","keys":"alt+k","kind":"do","target":"x","label":"L","said":"s"}])", true},
      {"said null", R"([{"id":"a","keys":"alt+k","kind":"do","target":"x","label":"L","said":null}])", true},
      {"said number", R"([{"id":"a","keys":"alt+k","kind":"do","target":"x","label":"L","said":1}])", false},
      {"then null", R"([{"id":"a","keys":"alt+k","kind":"do","target":"x","label":"L","then":null}])", false},
      {"label missing", R"([{"id":"a","keys":"alt+k","kind":"do","target":"x"}])", false},
      {"id a number", R"([{"id":1,"keys":"alt+k","kind":"do","target":"x","label":"L"}])", false},
      {"duplicate member", R"([{"id":"a","id":"b","keys":"alt+k","kind":"do","target":"x","label":"L"}])", false},
      {"array of five", R"([["a","alt+k","do","x","L"]])", true},
      {"array of seven", R"([["a","alt+k","do","x","L",[["wait","1"]],null]])", true},
      {"array of eight", R"([["a","alt+k","do","x","L",[],null,1]])", false},
      {"step with extra member", R"([{"id":"a","keys":"alt+k","kind":"do","target":"x","label":"L","then":[{"kind":"wait","target":"1","z":0}]}])", true},
      {"step of three values", R"([{"id":"a","keys":"alt+k","kind":"do","target":"x","label":"L","then":[["wait","1","z"]]}])", false},
      {"unknown kind reads", R"([{"id":"a","keys":"nope","kind":"Do","target":"","label":""}])", true},
      {"not an array", R"({"id":"a"})", false},
  };
  for (const auto& c : cases) {
    auto parsed = core::parse_strict(c.json);
    // A parse error is carried over into the reader's own result type, so a row counts as refused
    // whichever of the two stages turned it down.
    auto got = parsed ? custom_list_from_json(*parsed) : std::unexpected(parsed.error());
    EXPECT_EQ(got.has_value(), c.ok) << c.what << (got ? "" : ": " + got.error());
  }
}

// Compares whole messages, which also fixes the order of the checks. Inside a record an empty
// target is reported before an unusable key; across records the first one is checked to its end
// before the second is looked at. Keys are compared by meaning and not by spelling: "ctrl+k" and
// "control+KeyK" clash, and the message shows both as Ctrl+K.
TEST(ShortcutsSave, CheckTableInOrder) {
  const std::vector<std::string> builtin = {"alt+q", "alt+v", "alt+space", clipboard::kPasteStackKey};
  struct Case {
    const char* what;
    std::vector<Custom> list;
    std::string error;  // empty: accepted
  } cases[] = {
      {"empty list", {}, ""},
      {"kind with a capital", {rec("Pause", "alt+k", "Wait", "2")}, "\"Pause\" doesn't say what to do"},
      {"kind with a blank", {rec("Open", "alt+k", "open ", "x")}, "\"Open\" doesn't say what to do"},
      {"bad kind in then", {rec("T", "alt+k", "do", "x", {{"jump", "1"}})}, "\"T\" doesn't say what to do"},
      {"blank wait target", {rec("Pause", "alt+k", "wait", " \t\n")}, "Choose what \"Pause\" should do"},
      {"empty label", {rec("", "alt+k", "paste", "")}, "Choose what \"\" should do"},
      {"bad step before bad key", {rec("B", "alt+Nope", "do", "")}, "Choose what \"B\" should do"},
      {"bad key", {rec("K", "alt+Nope")}, "\"Alt+Nope\" isn't a key Ostrolune can use"},
      {"first record's key before second's step",
       {rec("K", "alt+Nope"), rec("S", "alt+k", "do", "")},
       "\"Alt+Nope\" isn't a key Ostrolune can use"},
      {"no modifier", {rec("F", "KeyF")}, "F needs Ctrl, Alt, Shift or Super with it, or it would get in the way of typing"},
      {"shift alone is enough", {rec("F", "shift+F5")}, ""},
      {"the wheel", {rec("W", "alt+KeyQ")}, "Alt+Q is already used for the wheel"},
      {"the gallery", {rec("G", "Alt+V")}, "Alt+V is already used for the gallery"},
      {"file search", {rec("S", "alt+Space")}, "Alt+Space is already used for file search"},
      {"the paste stack", {rec("P", "alt+shift+KeyV")}, "Alt+Shift+V is already used for the paste stack"},
      {"an earlier record", {rec("One", "ctrl+k"), rec("Two", "control+KeyK")}, "Ctrl+K is already used for One"},
      {"unchanged list passes", {rec("One", "ctrl+k"), rec("Two", "ctrl+j")}, ""},
  };
  for (const auto& c : cases) {
    auto got = check_custom_list(c.list, builtin);
    // An accepted list is turned into an empty text, which matches the empty error of the rows
    // that should pass.
    EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.what;
  }
  // A built-in key text that doesn't parse clashes with nothing.
  EXPECT_TRUE(check_custom_list({rec("W", "alt+q")}, {"alt+Nope", "alt+v", "alt+space", clipboard::kPasteStackKey}));
}

// An app as it stands before a save: settings, old list, registered hotkeys and shortcuts.json all
// agree. Each test builds its own, so keys and files don't carry over from one to the next.
struct SaveApp {
  common::testing::TestApp t;
  // Takes its folder from t, so t has to stay declared above it: members are initialised in the
  // order they are declared.
  fs::path file = t.app_data() / "shortcuts.json";
  std::vector<Custom> old_list;
  explicit SaveApp(std::vector<Custom> old) : old_list(std::move(old)) {
    common::Settings s;
    s.wheel_key = "alt+q";
    s.gallery_key = "alt+v";
    s.search_key = "alt+space";
    t.app->states().manage<common::Store>(common::Store{t.dir.path() / "settings.json", s});
    t.app->states().manage<Shortcuts>(Shortcuts{file, old_list});
    auto& hk = *t.app->platform().hotkeys;
    // The built-in keys are taken before the custom ones. An old record on one of them then finds
    // the key held and doesn't become its owner.
    for (const char* k : {"alt+q", "alt+v", "alt+space"}) EXPECT_TRUE(hk.register_key(*platform::parse_hotkey(k)));
    for (const auto& c : old_list) {
      auto key = platform::parse_hotkey(c.keys);
      // Skips a key text that doesn't parse and a key already held, so a list with a clash in it
      // can still be set up.
      if (key && !hk.is_registered(*key)) {
        EXPECT_TRUE(hk.register_key(*key));
      }
    }
    common::testing::write(file, shortcuts_file_text(old_list));
    // Forgets the registrations made during set-up, so the log holds just the calls of the save
    // under test.
    t.desktop->hotkey_calls.clear();
  }
  std::vector<Custom> stored() { return custom_list(*t.app); }
  std::set<std::string> registered() { return t.desktop->registered; }
};

// Turns short spellings into the canonical texts the simulated desktop stores, "alt+a" becoming
// "alt+KeyA". The parse result is used without a check, so pass nothing but keys that parse.
std::set<std::string> keys_of(std::initializer_list<const char*> texts) {
  std::set<std::string> out;
  for (auto t : texts) out.insert(platform::parse_hotkey(t)->text());
  return out;
}

// Follows one app through three saves in a row: a new list, the same list again, and an empty one.
// Each starts from what the last one left, so their order matters.
TEST(ShortcutsSave, MovesKeysStoresAndWrites) {
  SaveApp s({rec("Old", "alt+KeyO")});
  const std::vector<Custom> next = {rec("A", "alt+KeyA"), rec("B", "ctrl+KeyB", "type", "hi", {{"wait", "1"}})};
  ASSERT_TRUE(shortcuts_save(*s.t.app, next));
  EXPECT_EQ(s.registered(), keys_of({"alt+q", "alt+v", "alt+space", "alt+a", "ctrl+b"}));
  EXPECT_EQ(s.stored(), next);
  EXPECT_EQ(common::testing::read(s.file), shortcuts_file_text(next));

  // The same list again: every key let go and taken again.
  s.t.desktop->hotkey_calls.clear();
  ASSERT_TRUE(shortcuts_save(*s.t.app, next));
  // Both releases come before the first registration. That order lets a new list hand a key from
  // one record to another, as when two records swap keys, without meeting its own old
  // registration.
  EXPECT_EQ(s.t.desktop->hotkey_calls,
            (std::vector<std::string>{"unregister:alt+KeyA", "unregister:ctrl+KeyB", "register:alt+KeyA",
                                      "register:ctrl+KeyB"}));

  // An empty list lets every custom key go and writes [].
  ASSERT_TRUE(shortcuts_save(*s.t.app, {}));
  // The built-in keys outlive the loss of the last custom one.
  EXPECT_EQ(s.registered(), keys_of({"alt+q", "alt+v", "alt+space"}));
  EXPECT_TRUE(s.stored().empty());
  EXPECT_EQ(common::testing::read(s.file), "[]");
}

TEST(ShortcutsSave, NeverReleasesBuiltInKeys) {
  // An old record on the gallery's key (possible from a hand-edited file) never owned that key.
  SaveApp s({rec("On gallery", "alt+KeyV"), rec("Mine", "alt+KeyM")});
  ASSERT_TRUE(shortcuts_save(*s.t.app, {rec("New", "alt+KeyN")}));
  EXPECT_EQ(s.registered(), keys_of({"alt+q", "alt+v", "alt+space", "alt+n"}));
  // The final set alone wouldn't show a key that was let go and taken back, so the log is searched
  // too.
  for (const auto& call : s.t.desktop->hotkey_calls) EXPECT_NE(call, "unregister:alt+KeyV");
}

// Makes a save fail at each stage after the checks. When alt+KeyB is refused, alt+KeyA has already
// been taken and both old keys let go, so the save must release the first and take back the other
// two. The unwritable file fails with all three new keys already held.
TEST(ShortcutsSave, RollbackTable) {
  const std::vector<Custom> old_list = {rec("Old one", "alt+KeyO"), rec("Old two", "alt+KeyP")};
  const std::vector<Custom> next = {rec("A", "alt+KeyA"), rec("B", "alt+KeyB"), rec("C", "alt+KeyC")};
  struct Case {
    const char* what;
    std::string refused;  // canonical text of the key another program holds
    bool unwritable;
    std::string error;
  } cases[] = {
      {"first", "alt+KeyA", false, "Linux won't let Ostrolune use Alt+A: another app may have it. (taken)"},
      {"middle", "alt+KeyB", false, "Linux won't let Ostrolune use Alt+B: another app may have it. (taken)"},
      {"last", "alt+KeyC", false, "Linux won't let Ostrolune use Alt+C: another app may have it. (taken)"},
      {"file not writable", "", true, "Couldn't save your shortcuts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SaveApp s(old_list);
    const std::string before = common::testing::read(s.file);
    // The simulated desktop refuses this key with the given reason, which the message then shows
    // in brackets.
    if (!c.refused.empty()) s.t.desktop->refuse[c.refused] = "taken";
    if (c.unwritable) {
      // A folder where the file should be: the write fails.
      fs::remove(s.file);
      // The inner folder keeps the outer one from being empty, so it can't simply be replaced by a
      // file.
      fs::create_directories(s.file / "x");
    }
    auto got = shortcuts_save(*s.t.app, next);
    ASSERT_FALSE(got);
    // Compares the start alone, so the row for the unwritable file needn't spell out what follows
    // its first words.
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    EXPECT_EQ(s.registered(), keys_of({"alt+q", "alt+v", "alt+space", "alt+o", "alt+p"}));
    EXPECT_EQ(s.stored(), old_list);
    if (!c.unwritable) {
      // Left out for the unwritable case, where the path is now a folder and has no text to read.
      EXPECT_EQ(common::testing::read(s.file), before);
    }
  }
}

// Sends the list through the registered commands, as the page does, so the argument reader is
// tested along with the save. The requests are answered in order: the third reads back what the
// second stored.
TEST(ShortcutsSave, CommandReadsTheListStrictly) {
  SaveApp s({});
  common::CommandTable table;
  register_commands(table);
  auto replies = common::testing::post_while_running(
      *s.t.app, table,
      {{"shortcuts_save", R"({"list":[{"id":"a","keys":"alt+k","kind":"do","target":"x"}]})"},
       {"shortcuts_save", R"({"list":[{"id":"a","keys":"alt+k","kind":"do","target":"sys:lock","label":"L","said":"s","z":1}]})"},
       {"shortcuts_get", "{}"}});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_NE(replies[0].status, 200);
  // The reply has to name the missing member.
  EXPECT_NE(replies[0].body.find("label"), std::string::npos) << replies[0].body;
  EXPECT_EQ(replies[1].status, 200) << replies[1].body;
  const OJson got = OJson::parse(replies[2].body);
  // The editor gets "then" even when it is empty, unlike the file. The key stays as it was typed,
  // "alt+k", and said and the unknown z are gone.
  EXPECT_EQ(got["list"].dump(), R"([{"id":"a","keys":"alt+k","kind":"do","target":"sys:lock","label":"L","then":[]}])");
  EXPECT_EQ(common::testing::read(s.file).find("said"), std::string::npos);
}

// The saved items include a file whose path doesn't exist. Asking for the editor's data drops that
// item from the state and from snippets.json as well, so this read can also write.
TEST(ShortcutsGet, EditorData) {
  SaveApp s({rec("Lock", "alt+KeyL")});
  clipboard::Snippet n3{.id = 3, .name = "three", .text = "3", .kind = "text"};
  clipboard::Snippet n7{.id = 7, .name = "seven", .text = "7", .kind = "text"};
  clipboard::Snippet f9{.id = 9, .name = "file", .kind = "file", .path = "/nowhere"};
  s.t.app->states().manage<clipboard::Snippets>(clipboard::Snippets{s.t.dir.path() / "snippets.json", {n3, n7, f9}});
  const OJson got = shortcuts_get(*s.t.app);
  std::vector<std::string> keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  // The JSON type keeps insertion order, so walking it checks the order of the members as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"list", "actions", "notes", "apps", "wheelKey", "galleryKey", "searchKey",
                                            "desktop"}));
  EXPECT_EQ(got["list"].size(), 1u);
  // Notes come in the reverse of their stored order, with just id and name.
  EXPECT_EQ(got["notes"].dump(), R"([{"id":7,"name":"seven"},{"id":3,"name":"three"}])");
  EXPECT_EQ(got["wheelKey"], "alt+q");
  EXPECT_EQ(got["searchKey"], "alt+space");
  // The saved file that is gone left the saved items and their file.
  EXPECT_EQ(s.t.app->states().get<clipboard::Snippets>().with([](clipboard::Snippets& sn) { return sn.items; }),
            (std::vector<clipboard::Snippet>{n3, n7}));
  EXPECT_EQ(common::testing::read(s.t.dir.path() / "snippets.json").find("/nowhere"), std::string::npos);
  EXPECT_NE(common::testing::read(s.t.dir.path() / "snippets.json").find("seven"), std::string::npos);

  // Each action once, under the first place met.
  const auto actions = tool_action_list();
  ASSERT_FALSE(actions.empty());
  std::set<std::string> ids;
  for (const auto& a : actions) EXPECT_TRUE(ids.insert(a.id).second) << a.id;
  auto mp3 = std::find_if(actions.begin(), actions.end(), [](const EditorAction& a) { return a.id == "aud:mp3"; });
  // Stops the test here if the action is missing, since the next line reads through the iterator.
  ASSERT_NE(mp3, actions.end());
  EXPECT_EQ(mp3->path, "Video \u2192 Convert \u2192 MP3");
  EXPECT_EQ(got["actions"].size(), actions.size());
}

// Skip words match inside longer words, so "Photo Helpdesk" goes because of "help". "Word" and
// "word" count as one program and the first path stays. Lower-casing covers accented letters too,
// so the two spellings of "Éditeur" merge, and that name sorts after "Word" because the order
// isn't that of a dictionary.
TEST(ShortcutsGet, AppsFilteredDeduplicatedAndOrdered) {
  SaveApp s({});
  s.t.desktop->apps = {{"Word", "/home/word"},     {"beta", "b"},          {"Uninstall Foo", "u"},
                       {"Foo Help", "h"},          {"Foo Website", "w"},    {"Photo Helpdesk", "p"},
                       {"word", "/usr/word"},      {"Alpha", "a"},          {"", "empty"},
                       {"Éditeur", "e"},      {"éditeur", "e2"}};
  const OJson got = shortcuts_get(*s.t.app);
  EXPECT_EQ(got["apps"].dump(),
            "[{\"name\":\"Alpha\",\"path\":\"a\"},{\"name\":\"beta\",\"path\":\"b\"},"
            "{\"name\":\"Word\",\"path\":\"/home/word\"},{\"name\":\"Éditeur\",\"path\":\"e\"}]");
}

}  // namespace
}  // namespace ostl::shortcuts
