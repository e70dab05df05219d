/*
 * Runs action texts through run_action against ActionApp, a test app whose clipboard and selection
 * the tests set and whose pastes, key presses and opened addresses they read back. Most tests are
 * tables, with a fresh app for each row where rows could affect each other. The script verbs start
 * real child processes, which write what they received to a file named by OSTL_TEST_OUT. The last
 * two tests call the text helpers directly, without an app.
 */
#include "shortcuts/actions.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "shortcuts/test_app.hpp"

namespace ostl::shortcuts {
namespace {

namespace fs = std::filesystem;
using testing::ActionApp;

// What an answer reads as in the tables: "msg:<text>", "done" or "err:<text>".
std::string shown(const ActionAnswer& a) {
  // The error is looked at first, because the optional message exists only in a successful answer.
  if (!a) return "err:" + a.error();
  return *a ? "msg:" + **a : std::string("done");
}

// The remind rows fix what counts as a delay: a leading plus is taken, while a space, a minus,
// words, and 18446744073709551616, one more than 64 bits hold, are refused. The text rows have no
// selection in the app, so they fail on that before the mode name is looked at.
TEST(ActionLanguage, ParsesDispatchesAndFillsIn) {
  struct Case {
    const char* action;
    // Handed to run_action as its argument and not selected in the app, so verbs that copy for
    // themselves don't see it.
    std::optional<std::string> selected;  // what the run copied
    std::string clipboard;
    std::string answer;
  } cases[] = {
      {"sys", {}, "", "err:Unknown action"},
      {"SYS:lock", {}, "", "err:Unknown action: SYS:lock"},
      {":lock", {}, "", "err:Unknown action: :lock"},
      {"nope:x:y", {}, "", "err:Unknown action: nope:x:y"},
      // The local zone is one hour east of UTC: 09:07 on a Wednesday.
      {"show:Today is {weekday}, {date} ({isodate}) at {time}", {}, "", "msg:Today is Wednesday, 05/03/2025 (2025-03-05) at 09:07"},
      {"show:{clipboard}", {}, "copied", "msg:copied"},
      {"show:", {}, "", "msg:"},
      {"show:{Date} { date } {today} {", {}, "", "msg:{Date} { date } {today} {"},
      {"show:[{selected}]", "sel", "", "msg:[sel]"},
      // Filled in once: fill-in words inside the selection or the clipboard stay as written.
      {"show:{selected}|{clipboard}", "{clipboard}{date}", "{selected}", "msg:{clipboard}{date}|{selected}"},
      {"remind:90", {}, "", "msg:I'll remind you in 1 minute 30 seconds."},
      {"remind:0|Tea", {}, "", "msg:I'll remind you in a moment."},
      {"remind:3725|Tea", {}, "", "msg:I'll remind you in 1 hour 2 minutes 5 seconds."},
      {"remind:+3600", {}, "", "msg:I'll remind you in 1 hour."},
      {"remind:90000", {}, "", "msg:I'll remind you in 25 hours."},
      {"remind:{clipboard}", {}, "60", "err:Say when, like in 10 minutes."},
      {"remind:{selected}", "60", "", "err:Say when, like in 10 minutes."},
      {"remind:10 minutes", {}, "", "err:Say when, like in 10 minutes."},
      {"remind: 10", {}, "", "err:Say when, like in 10 minutes."},
      {"remind:-5", {}, "", "err:Say when, like in 10 minutes."},
      {"remind:", {}, "", "err:Say when, like in 10 minutes."},
      {"remind:18446744073709551616", {}, "", "err:Say when, like in 10 minutes."},
      {"text:plain", {}, "", "err:There's no copied text to paste."},
      {"text:upper", {}, "x", "err:Select some text first, then press the shortcut."},
      {"text:Upper", {}, "x", "err:Select some text first, then press the shortcut."},
      {"run:exit 0", {}, "", "done"},
      {"run:exit 2", {}, "", "err:\u201cexit 2\u201d didn't work. It stopped with code 2."},
  };
  for (const Case& c : cases) {
    // A new app for each row, so a clipboard set by one can't leak into the next.
    ActionApp t;
    if (!c.clipboard.empty()) t.set_clipboard(c.clipboard);  // else the clipboard holds no text
    // No selection and an empty one look the same to run_action.
    EXPECT_EQ(shown(run_action(*t.app, c.action, c.selected.value_or(""))), c.answer) << c.action;
  }
}

// Repeats the names of the table in find_verb, so a verb added there needs adding here to be
// covered.
TEST(ActionLanguage, EveryVerbIsDispatchedByItsExactName) {
  for (const char* verb : {"ps", "run", "sys", "key", "vol", "say", "win", "show", "copy", "text", "press", "focus",
                           "close", "mouse", "media", "bright", "remind", "search"}) {
    EXPECT_TRUE(find_verb(verb)) << verb;
    std::string upper = verb;
    // Raises the first letter by ASCII arithmetic: 'p' - 'a' + 'A' is 'P'. Names are matched with
    // their case, so the result must not be found.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(find_verb(upper)) << upper;
    EXPECT_FALSE(find_verb(std::string(" ") + verb)) << verb;
  }
}

// "upper" types its result, "count" only answers, and the other rows fail in three ways: an
// unknown mode, invalid JSON, and bytes that aren't UTF-8. "Upper" gets its own error here
// because, unlike in the first table, there is a selection.
TEST(ActionLanguage, TextVerbCopiesRewritesAndPutsTheEarlierTextBack) {
  struct Case {
    const char* mode;
    std::string selection;
    std::string answer;
    // Empty where nothing may be typed back.
    std::optional<std::string> typed;
  } cases[] = {
      {"upper", "straße", "done", "STRASSE"},
      {"count", "Hello, world", "msg:2 words, 12 characters.", {}},
      {"Upper", "x", "err:Unknown option: Upper", {}},
      {"json", "{\"a\":", "err:That isn't valid JSON", {}},
      {"urldecode", "%FF", "err:That doesn't decode to readable text", {}},
  };
  for (const Case& c : cases) {
    ActionApp t;
    // Put there before the verb copies the selection over it, so the last check can tell whether
    // it came back.
    t.set_clipboard("earlier");
    t.select(c.selection);
    // The selected text passed in is empty: this verb has to fetch the selection from the app.
    EXPECT_EQ(shown(run_action(*t.app, std::string("text:") + c.mode, "")), c.answer) << c.mode;
    if (c.typed) {
      EXPECT_EQ(t.pasted, std::vector<std::string>{*c.typed}) << c.mode;
    } else {
      EXPECT_TRUE(t.pasted.empty()) << c.mode;
    }
    // Only a failed mode leaves the selection on the clipboard.
    EXPECT_EQ(t.clipboard_text(), c.answer.starts_with("err:") ? c.selection : "earlier") << c.mode;
  }
}

// Nothing is selected here, so the text can only come from the clipboard.
TEST(ActionLanguage, TextPlainRetypesTheClipboardWithoutCopying) {
  ActionApp t;
  t.set_clipboard("plain text");
  EXPECT_EQ(shown(run_action(*t.app, "text:plain", "")), "done");
  // The exact list of keys also proves that no copy was pressed before the paste.
  EXPECT_EQ(t.keys, std::vector<std::string>{"paste"});
  EXPECT_EQ(t.pasted, std::vector<std::string>{"plain text"});
}

TEST(ActionLanguage, CopyIsAnOrdinaryCopyThatTheHistoryRecords) {
  ActionApp t;
  ASSERT_EQ(shown(run_action(*t.app, "copy:{isodate} {clipboard}", "")), "done");
  // The clipboard held no text, so "{clipboard}" became nothing and the space before it stayed.
  EXPECT_EQ(t.clipboard_text(), "2025-03-05 ");
  // The mark names a clipboard change for the history to ignore. An ordinary copy must not set it
  // to its own change, so it has to differ from the current sequence number.
  const auto mark = t.app->states().get<clipboard::ClipState>().lock()->ignore_seq;
  EXPECT_NE(mark, t.desktop->clipboard_sequence);

  // From here on writes fail, and the verb has to answer with an error and not with "done".
  t.desktop->clipboard_set_fails = true;
  EXPECT_TRUE(run_action(*t.app, "copy:x", "").error().size() > 0);
}

// The first row shows trimming, encoding and the filling of both "{}". Nothing selected and a
// blank selection give the same result: the bare site, or for mailto, which has no "://", the
// template without its "{}".
TEST(ActionLanguage, SearchPutsTheSelectionInEncodedOrOpensTheSite) {
  struct Case {
    std::optional<std::string> selection;
    const char* action;
    const char* opened;
  } cases[] = {
      {"  a&b c  ", "search:https://example.org/find?q={}&again={}", "url:https://example.org/find?q=a%26b%20c&again=a%26b%20c"},
      {{}, "search:https://example.org/find?q={}", "url:https://example.org"},
      {"   ", "search:https://example.org#x?q={}", "url:https://example.org"},
      {{}, "search:mailto:{}x@example.org{}", "url:mailto:x@example.org"},
      // The template is an address, not text: nothing selected is ever put into it as written.
      {"$(x)", "search:https://example.org/{selected}?q={}", "url:https://example.org/{selected}?q=%24%28x%29"},
  };
  for (const Case& c : cases) {
    ActionApp t;
    // Selected in the app and not passed to run_action, since the search verb copies for itself.
    t.select(c.selection);
    EXPECT_EQ(shown(run_action(*t.app, c.action, "")), "done") << c.action;
    EXPECT_EQ(t.opened(), std::vector<std::string>{c.opened}) << c.action;
  }
}

TEST(ActionLanguage, PowerShellStepWithoutPowerShell) {
  // With a real PowerShell the step would succeed, so the error can only be checked where there is
  // none.
  if (core::find_on_path("pwsh")) GTEST_SKIP() << "PowerShell is installed here";
  ActionApp t;
  EXPECT_EQ(shown(run_action(*t.app, "ps:Write-Output $env:OSTROLUNE_CLIPBOARD", "")),
            "err:The PowerShell step didn't work. No such file or directory");
}

// A stand-in "pwsh" on PATH shows what the step hands over: the options, the script with the
// variable references in place of the fill-ins, and the texts in the variables.
TEST(ActionLanguage, PowerShellGetsTheTextsOnlyThroughVariables) {
  ActionApp t;
  // The fake program writes its arguments one to a line, then both variables, and ends with the
  // code in OSTL_TEST_CODE.
  const fs::path bin = t.dir.path() / "bin";
  const fs::path out = t.dir.path() / "out";
  common::testing::write(bin / "pwsh",
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$OSTL_TEST_OUT\"\n"
                         "printf '%s|%s' \"$OSTROLUNE_SELECTED\" \"$OSTROLUNE_CLIPBOARD\" >> \"$OSTL_TEST_OUT\"\n"
                         "exit \"$OSTL_TEST_CODE\"\n");
  // Without the execute permission the lookup on PATH would pass over the file.
  fs::permissions(bin / "pwsh", fs::perms::owner_all);
  // Copied into a string, because the setenv below may invalidate the pointer that getenv
  // returned; it is put back at the end.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  ::setenv("OSTL_TEST_OUT", out.c_str(), 1);
  ::setenv("OSTL_TEST_CODE", "0", 1);
  t.set_clipboard("$(copied)");
  // The selection would end a quoted string and start a second command if it were pasted into the
  // script. "{date}" is no fill-in of this verb and goes through unchanged.
  EXPECT_EQ(shown(run_action(*t.app, "ps:Write-Output {selected}; {clipboard}{date}", "\"; Remove-Item ~ #")), "done");
  EXPECT_EQ(common::testing::read(out),
            "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-Command\n"
            "Write-Output $env:OSTROLUNE_SELECTED; $env:OSTROLUNE_CLIPBOARD{date}\n"
            "\"; Remove-Item ~ #|$(copied)");
  ::setenv("OSTL_TEST_CODE", "3", 1);
  // The fake never runs the script; the 3 comes from OSTL_TEST_CODE.
  EXPECT_EQ(shown(run_action(*t.app, "ps:exit 3", "")), "err:The PowerShell step didn't work. It stopped with code 3.");
  ::setenv("PATH", path.c_str(), 1);
}

// Selected and copied text reaches commands only as the value of a variable: whatever it holds,
// nothing in it runs.
TEST(ActionLanguage, SelectedAndCopiedTextNeverRuns) {
  ActionApp t;
  // "~" points into the test's own folder while this runs, so a text that did get executed would
  // do its damage there and be noticed.
  const fs::path home = t.dir.path() / "home";
  fs::create_directories(home);
  const std::string real_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("OSTL_TEST_OUT", (t.dir.path() / "out").c_str(), 1);
  // Gone if an "rm -rf ~" ever ran, as "pwned" would appear if a touch did.
  const fs::path canary = home / "canary";
  common::testing::write(canary, "still here");
  // Each text tries another way out: command substitution in both spellings, closing double or
  // single quotes, a new line, variables and a wildcard, and a fill-in word that a second pass
  // would replace.
  const std::string hostile[] = {
      "$(touch ~/pwned)", "\"; rm -rf ~; \"", "`touch ~/pwned`", "'; touch ~/pwned; '", "a\nb; touch ~/pwned\n",
      "$HOME ${HOME} * ~", "{clipboard}",
  };
  // Bare, double-quoted and single-quoted fill-ins, the three states that shell_with_variables
  // tells apart.
  const char* actions[] = {
      "run:printf '%s|' {selected} {clipboard} > \"$OSTL_TEST_OUT\"",
      "run:printf '%s|' \"{selected}\" '{clipboard}' > \"$OSTL_TEST_OUT\"",
  };
  for (const std::string& text : hostile) {
    for (const char* action : actions) {
      // Removed first, so a command that wrote nothing can't pass on the output of the round
      // before.
      fs::remove(t.dir.path() / "out");
      t.set_clipboard(text);
      EXPECT_EQ(shown(run_action(*t.app, action, text)), "done") << text;
      const std::string out = common::testing::read(t.dir.path() / "out");
      // An exact comparison: the text must arrive unchanged, besides not being run.
      EXPECT_EQ(out, text + "|" + text + "|") << text;
      EXPECT_FALSE(fs::exists(home / "pwned")) << text;
      EXPECT_TRUE(fs::exists(canary)) << text;
    }
    // These verbs start no command, so their answers don't matter; only the absence of the file
    // does.
    for (const std::string action : {"show:{selected}", "remind:5|{selected}", "text:{selected}"}) {
      (void)run_action(*t.app, action, text);
      EXPECT_FALSE(fs::exists(home / "pwned")) << text;
    }
  }
  ::setenv("HOME", real_home.c_str(), 1);
}

// However the user quoted a fill-in, the command gets the text as written, in one word.
TEST(ActionLanguage, EachQuotingOfAFillInGivesTheTextAsOneWord) {
  // Tries each of the 9 forms with each of the 8 texts.
  ActionApp t;
  const fs::path out = t.dir.path() / "out";
  ::setenv("OSTL_TEST_OUT", out.c_str(), 1);
  const struct {
    const char* form;
    // In "x{selected}y" these are x and y: the shell joins neighbouring pieces into one word, so
    // they must end up directly around the text.
    const char* before;  // what the form itself puts around the text
    const char* after;
  } forms[] = {
      {"{selected}", "", ""},
      {"\"{selected}\"", "", ""},
      {"'{selected}'", "", ""},
      {"\"x{selected}y\"", "x", "y"},
      {"'x{selected}y'", "x", "y"},
      {"x\"{selected}\"y", "x", "y"},
      {"x{selected}y", "x", "y"},
      {"\\'{selected}", "'", ""},  // an escaped quote opens nothing
      {"\"it's {selected}\"", "it's ", ""},
  };
  // Each would change if a quote were missing: "*" would list files, the double space would be
  // split, and the substitutions would run.
  const std::string texts[] = {"*", "$(id)", "'", "\"", "two  spaces", "line one\nline two\n", "", "\\ `id` ${HOME}"};
  for (const auto& f : forms) {
    for (const std::string& text : texts) {
      fs::remove(out);
      // The brackets show where a word begins and ends. printf repeats its format for further
      // arguments, so a split "two  spaces" would print "[two][spaces]".
      const std::string action = std::string("run:printf '[%s]' ") + f.form + " > \"$OSTL_TEST_OUT\"";
      EXPECT_EQ(shown(run_action(*t.app, action, text)), "done") << action << " with " << text;
      EXPECT_EQ(common::testing::read(out), std::string("[") + f.before + text + f.after + "]") << action << " with " << text;
    }
  }
}

// Only the variables a command refers to are handed over, so a big clipboard stops only the
// commands that use it, and those with a sentence.
TEST(ActionLanguage, AVariableGoesOnlyToCommandsThatReferToIt) {
  ActionApp t;
  const fs::path out = t.dir.path() / "out";
  ::setenv("OSTL_TEST_OUT", out.c_str(), 1);
  // 131072 bytes, which with the name and "=" is over the limit for one variable.
  t.set_clipboard(std::string(128 * 1024, 'x'));
  // Naming the variable is enough to be refused, without any fill-in, even though the command
  // would end with code 0.
  EXPECT_EQ(shown(run_action(*t.app, "run:printf '%s' \"${OSTROLUNE_CLIPBOARD-unset}\" > \"$OSTL_TEST_OUT\"; exit 0", "")),
            "err:The copied text is too long to hand to a command.");
  EXPECT_EQ(shown(run_action(*t.app, "run:echo {clipboard}", "")), "err:The copied text is too long to hand to a command.");
  EXPECT_EQ(shown(run_action(*t.app, "ps:Write-Output {clipboard}", "")),
            "err:The copied text is too long to hand to a command.");
  // Refers to the selection only, so the command starts in spite of the big clipboard.
  EXPECT_EQ(shown(run_action(*t.app, "run:printf '%s' \"${OSTROLUNE_SELECTED-unset}\" > \"$OSTL_TEST_OUT\"", "picked")), "done");
  EXPECT_EQ(common::testing::read(out), "picked");
  // Refers to neither variable, so it starts as well.
  EXPECT_EQ(shown(run_action(*t.app, "run:printf '%s' \"${OSTL_NONE-unset}\" > \"$OSTL_TEST_OUT\"", "picked")), "done");
  EXPECT_EQ(common::testing::read(out), "unset");
  // The longest text the system takes still goes.
  t.set_clipboard(std::string(128 * 1024 - 21, 'y'));
  // 131072 - 21 = 131051 bytes; with the 19 of the name and the "=" that makes 131071, exactly the
  // limit. The command's own length test proves that nothing was cut off.
  EXPECT_EQ(shown(run_action(*t.app, "run:test ${#OSTROLUNE_CLIPBOARD} -eq 131051", "")), "done");
}

// The last search template has no "://", so only its "{}" are taken out.
TEST(ActionHelpers, DurationsAndSearchSites) {
  EXPECT_EQ(format_duration(0), "a moment");
  EXPECT_EQ(format_duration(1), "1 second");
  EXPECT_EQ(format_duration(61), "1 minute 1 second");
  EXPECT_EQ(format_duration(7200), "2 hours");
  EXPECT_EQ(format_duration(3725), "1 hour 2 minutes 5 seconds");
  EXPECT_EQ(search_url_without_selection("https://duck.example/?q={}"), "https://duck.example");
  EXPECT_EQ(search_url_without_selection("https://host"), "https://host");
  EXPECT_EQ(search_url_without_selection("x{}y{}"), "xy");
}

// The rows fix the finer rules: blank lines get no bullet or number, reversing goes by characters
// and not bytes, a digit doesn't use up the capital of a sentence, and every full stop starts a
// new one, hence "E.G. This".
TEST(TextVerb, ItsOwnModes) {
  struct Case {
    const char* mode;
    std::string in;
    std::string out;
  } cases[] = {
      {"quote", "  \n hi \r\n", "\u201chi\u201d"},
      {"bullets", "a\n\n  b  ", "\u2022 a\n\u2022 b"},
      {"numbers", "x\n\ny\r\nz", "1. x\n2. y\n3. z"},
      {"bullets", " \n\t\n", ""},
      {"numbers", "   ", ""},
      {"reverse", "abc", "cba"},
      {"reverse", "a\r\né", "é\n\ra"},
      {"sentence", "hELLO. i am HERE! ok? e.g. this", "Hello. I am here! Ok? E.G. This"},
      {"sentence", "3 apples\nnew LINE", "3 Apples\nNew line"},
      {"upper", "straße", "STRASSE"},
  };
  for (const Case& c : cases) {
    auto r = rewrite_selection(c.mode, c.in);
    // Stops the test on an error, since the next line reads the value.
    ASSERT_TRUE(r) << c.mode << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.mode << " of " << c.in;
  }
  EXPECT_EQ(count_message("Hi"), "1 word, 2 characters.");
  EXPECT_EQ(count_message("   "), "0 words, 3 characters.");
  // The carriage return and the line feed count as a character each: 1 + 2 + 1 = 4.
  EXPECT_EQ(count_message("a\r\nb"), "2 words, 4 characters.");
  // Two bytes in UTF-8, but one character.
  EXPECT_EQ(count_message("é"), "1 word, 1 character.");
}

}  // namespace
}  // namespace ostl::shortcuts
