/*
 * Checks how .desktop text becomes installed programs, from the smallest step to the whole scan.
 * String tables drive field-code removal, entry parsing and Exec splitting, while the scan runs
 * over a temporary folder tree laid out like a user and a system root. A refused entry or command
 * line is expected as an empty optional, so a failing parse and a wrong parse show up differently.
 * The tests share no state beyond the file-writing helper.
 */
#include "platform/linux/apps.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// scan can read it.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(DesktopEntry, FieldCodes) {
  // A code that is a whole word goes together with its blank, so "app %i %c %k -n" leaves one
  // blank before -n. A code inside a word leaves the rest of that word, and %% becomes a plain
  // percent sign.
  for (auto [in, out] : {std::pair<const char*, const char*>{"gimp %U", "gimp"},
                         {"env A=1 app --file=%f --x", "env A=1 app --file= --x"},
                         {"app %i %c %k -n", "app -n"},
                         {"printf 100%%", "printf 100%"},
                         {"app", "app"}}) {
    EXPECT_EQ(strip_field_codes(in), out) << in;
  }
}

TEST(DesktopEntry, ParseTable) {
  // The second member of an expected app stays empty here because the parser sees only the text;
  // the id is filled in by the scan.
  struct Case {
    const char* what;
    const char* text;
    std::optional<InstalledApp> app;
  } cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nName=Editor\nExec=edit %F\n", InstalledApp{"Editor", "", {"edit"}, "edit"}},
      {"localized country first", "[Desktop Entry]\nType=Application\nName=Files\nName[de]=Dateien\nName[de_AT]=Dateien AT\nExec=f\n",
       InstalledApp{"Dateien AT", "", {"f"}, "f"}},
      {"localized language", "[Desktop Entry]\nName[de]=Dateien\nName=Files\nType=Application\nExec=f\n",
       InstalledApp{"Dateien", "", {"f"}, "f"}},
      {"other group ignored", "[Desktop Entry]\nType=Application\nName=A\nExec=a\n[Desktop Action new]\nName=New\nExec=a --new\n",
       InstalledApp{"A", "", {"a"}, "a"}},
      {"NoDisplay", "[Desktop Entry]\nType=Application\nName=A\nExec=a\nNoDisplay=true\n", std::nullopt},
      {"Hidden", "[Desktop Entry]\nType=Application\nName=A\nExec=a\nHidden=true\n", std::nullopt},
      {"a link, not an application", "[Desktop Entry]\nType=Link\nName=A\nURL=http://x\n", std::nullopt},
      {"no Exec", "[Desktop Entry]\nType=Application\nName=A\n", std::nullopt},
      {"broken line", "[Desktop Entry]\nType=Application\nName=A\nExec=a\ngarbage\n", std::nullopt},
      {"no group", "Type=Application\nName=A\nExec=a\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The locale carries an encoding, yet Name[de_AT] must match it. The "localized language" row
    // puts Name after Name[de], so the choice must not depend on which line comes last.
    EXPECT_EQ(parse_desktop_entry(c.text, "de_AT.UTF-8"), c.app) << c.what;
  }
}

TEST(DesktopEntry, ScanFixtureFolders) {
  testing::TempDir dir;
  const fs::path user = dir.path() / "user" / "applications";
  const fs::path system = dir.path() / "system" / "applications";
  const char* app = "[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n";
  // Each replace fills the first %s still left, so the name must go in before the command and must
  // not contain %s itself.
  auto entry = [&](std::string name, std::string exec) {
    std::string t = app;
    t.replace(t.find("%s"), 2, name);
    t.replace(t.find("%s"), 2, exec);
    return t;
  };
  put(system / "editor.desktop", entry("Editor", "/usr/bin/editor %U"));
  put(user / "editor.desktop", entry("My Editor", "editor --mine"));  // shadows the system's
  // Folders a, b and c are the three levels allowed, and they join the file name in the id as
  // "a-b-c-deep.desktop". One folder further down is out of reach.
  put(system / "a" / "b" / "c" / "deep.desktop", entry("Deep", "deep"));
  put(system / "a" / "b" / "c" / "d" / "too-deep.desktop", entry("Too deep", "x"));
  put(system / "hidden.desktop", "[Desktop Entry]\nType=Application\nName=H\nExec=h\nNoDisplay=true\n");
  put(system / "broken.desktop", "\x01\x02 not an entry");
  put(system / "notes.txt", entry("Text", "t"));
  // The user root comes first, so its editor.desktop wins over the system one. The missing third
  // root must add nothing and must not spoil the scan.
  auto found = scan_application_folders({user, system, dir.path() / "missing"}, "");
  // The order within one root follows the directory listing, which is unspecified, so that part is
  // sorted. The first element stays put to prove that roots are taken in order.
  std::sort(found.begin() + 1, found.end(), [](auto& x, auto& y) { return x.name < y.name; });
  EXPECT_EQ(found, (std::vector<InstalledApp>{{"My Editor", "editor.desktop", {"editor", "--mine"}, "editor --mine"},
                                              {"Deep", "a-b-c-deep.desktop", {"deep"}, "deep"}}));
}

TEST(DesktopEntry, ExecSplitsIntoTheProgramAndItsArguments) {
  using Words = std::optional<std::vector<std::string>>;
  const struct {
    // Raw strings keep these backslashes exactly as they would stand in the file, before either
    // layer of escaping is read.
    const char* exec;  // as the file holds it
    Words words;
  } cases[] = {
      {"thunar --bulk-rename %F", Words{{"thunar", "--bulk-rename"}}},
      {"gimp-2.10 %U", Words{{"gimp-2.10"}}},
      {"app --file=%f --name=%c x", Words{{"app", "--file=", "--name=", "x"}}},
      {"printf 100%%", Words{{"printf", "100%"}}},
      {R"(sh -c "echo \"hi\"; echo \$HOME \`x\` \\\\n")", Words{{"sh", "-c", R"(echo "hi"; echo $HOME `x` \n)"}}},
      {R"("/opt/My App/run" --go)", Words{{"/opt/My App/run", "--go"}}},
      {R"(a\sb c)", Words{{"a", "b", "c"}}},  // \s is a blank once the value is read
      {"  spaced   out  ", Words{{"spaced", "out"}}},
      {R"(sh -c "unclosed)", std::nullopt},
      {R"("a"b)", std::nullopt},
      {"%U", std::nullopt},
      {"", std::nullopt},
  };
  // Two layers are undone in order: the value's escapes, then the quoting. The four backslashes
  // before n become two, then one, leaving a literal \n in the argument. An unclosed quote, text
  // right after a closing quote, or no words at all gives nothing.
  for (const auto& c : cases) EXPECT_EQ(exec_arguments(unescape_value(c.exec)), c.words) << c.exec;
  // Through the whole entry: the command and the line older shortcuts stored.
  auto app = parse_desktop_entry("[Desktop Entry]\nType=Application\nName=T\nExec=xterm -e \"top -d 1\" %u\n", "");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->command, (std::vector<std::string>{"xterm", "-e", "top -d 1"}));
  // The line keeps its quotes and only loses the field code, whereas the command above holds the
  // unquoted words.
  EXPECT_EQ(app->command_line, "xterm -e \"top -d 1\"");
}

}  // namespace
}  // namespace ostl::platform::linux_
