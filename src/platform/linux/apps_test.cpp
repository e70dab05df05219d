/*
 * Tests the reader of .desktop entries from its smallest part up: field codes, a single entry's
 * text, then a scan of folders. The first two run on strings alone, while the scan writes real
 * files below a temporary folder and checks shadowing, depth and what gets skipped.
 */
#include "platform/linux/apps.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since a stream doesn't, and writes the bytes unchanged.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(DesktopEntry, FieldCodes) {
  // Only the code itself goes, so "--file=%f" keeps its "--file=", and codes standing between
  // arguments leave a single blank.
  for (auto [in, out] : {std::pair<const char*, const char*>{"gimp %U", "gimp"},
                         {"env A=1 app --file=%f --x", "env A=1 app --file= --x"},
                         {"app %i %c %k -n", "app -n"},
                         {"printf 100%%", "printf 100%"},
                         {"app", "app"}}) {
    EXPECT_EQ(strip_field_codes(in), out) << in;
  }
}

TEST(DesktopEntry, ParseTable) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<InstalledApp> app;
  } cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nName=Editor\nExec=edit %F\n", InstalledApp{"Editor", "edit"}},
      {"localized country first", "[Desktop Entry]\nType=Application\nName=Files\nName[de]=Dateien\nName[de_AT]=Dateien AT\nExec=f\n",
       InstalledApp{"Dateien AT", "f"}},
      {"localized language", "[Desktop Entry]\nName[de]=Dateien\nName=Files\nType=Application\nExec=f\n",
       InstalledApp{"Dateien", "f"}},
      {"other group ignored", "[Desktop Entry]\nType=Application\nName=A\nExec=a\n[Desktop Action new]\nName=New\nExec=a --new\n",
       InstalledApp{"A", "a"}},
      {"NoDisplay", "[Desktop Entry]\nType=Application\nName=A\nExec=a\nNoDisplay=true\n", std::nullopt},
      {"Hidden", "[Desktop Entry]\nType=Application\nName=A\nExec=a\nHidden=true\n", std::nullopt},
      {"a link, not an application", "[Desktop Entry]\nType=Link\nName=A\nURL=http://x\n", std::nullopt},
      {"no Exec", "[Desktop Entry]\nType=Application\nName=A\n", std::nullopt},
      {"broken line", "[Desktop Entry]\nType=Application\nName=A\nExec=a\ngarbage\n", std::nullopt},
      {"no group", "Type=Application\nName=A\nExec=a\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The locale's encoding suffix plays no part: "de_AT.UTF-8" matches Name[de_AT] first, then
    // Name[de], wherever the lines stand.
    EXPECT_EQ(parse_desktop_entry(c.text, "de_AT.UTF-8"), c.app) << c.what;
  }
}

TEST(DesktopEntry, ScanFixtureFolders) {
  testing::TempDir dir;
  const fs::path user = dir.path() / "user" / "applications";
  const fs::path system = dir.path() / "system" / "applications";
  const char* app = "[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n";
  auto entry = [&](std::string name, std::string exec) {
    std::string t = app;
    // Each replace takes the first "%s" left, so the name must go in before the command and must
    // not hold "%s" itself.
    t.replace(t.find("%s"), 2, name);
    t.replace(t.find("%s"), 2, exec);
    return t;
  };
  put(system / "editor.desktop", entry("Editor", "/usr/bin/editor %U"));
  put(user / "editor.desktop", entry("My Editor", "editor --mine"));  // shadows the system's
  put(system / "a" / "b" / "c" / "deep.desktop", entry("Deep", "deep"));
  // Folder d is the fourth level below the root, one past the limit that c still meets.
  put(system / "a" / "b" / "c" / "d" / "too-deep.desktop", entry("Too deep", "x"));
  put(system / "hidden.desktop", "[Desktop Entry]\nType=Application\nName=H\nExec=h\nNoDisplay=true\n");
  put(system / "broken.desktop", "\x01\x02 not an entry");
  put(system / "notes.txt", entry("Text", "t"));
  // The last root doesn't exist and must simply add nothing.
  auto found = scan_application_folders({user, system, dir.path() / "missing"}, "");
  // The user root's entry has to come first by itself, so it stays out of the sort; within one
  // root the folder order is unspecified.
  std::sort(found.begin() + 1, found.end(), [](auto& x, auto& y) { return x.name < y.name; });
  EXPECT_EQ(found, (std::vector<InstalledApp>{{"My Editor", "editor --mine"}, {"Deep", "deep"}}));
}

}  // namespace
}  // namespace ostl::platform::linux_
