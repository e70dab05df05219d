/*
 * Tests the autostart entry at two levels: the quoted Exec text alone, then the real file through
 * enable, is_enabled and disable. The fixture points the configuration variables into a temporary
 * folder, so the entry of the user running the tests is not touched. Some cases write the entry by
 * hand to see how a foreign or altered file is judged.
 */
#include "platform/linux/autostart.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/services.hpp"
#include "platform/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so the comparisons that follow fail instead of the
// helper.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesktopExecValue, QuotesEachWord) {
  // The expected texts show both passes: the quote in a"b becomes \" and then \\", and one
  // backslash ends up as four. A percent sign is only doubled, since the second pass touches
  // nothing but backslashes.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/ostrolune/ostrolune", R"("/opt/ostrolune/ostrolune" "--hidden")"},
      {"/opt/my apps/ostrolune", R"("/opt/my apps/ostrolune" "--hidden")"},
      {"/opt/a\"b", R"("/opt/a\\"b" "--hidden")"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`" "--hidden")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash" "--hidden")"},
      {"/opt/100%/x", R"("/opt/100%%/x" "--hidden")"},
  };
  for (const auto& [program, want] : cases) {
    auto exec = desktop_exec_value(program, {"--hidden"});
    ASSERT_TRUE(exec.has_value()) << program;
    EXPECT_EQ(*exec, want) << program;
  }
  // A line break would end the Exec line early, and a relative or empty path names no fixed
  // program; each must be refused.
  EXPECT_FALSE(desktop_exec_value("/opt/line\nbreak", {}).has_value());
  EXPECT_FALSE(desktop_exec_value("relative/ostrolune", {}).has_value());
  EXPECT_FALSE(desktop_exec_value("", {}).has_value());
}

class AutostartTest : public ::testing::Test {
 protected:
  // HOME is set too, so that the case without XDG_CONFIG_HOME still lands in the temporary folder.
  void SetUp() override {
    env.set("HOME", (tmp / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp / "config").string());
  }
  fs::path entry() const { return tmp / "config" / "autostart" / "ostrolune.desktop"; }
  // Members are destroyed in reverse order, so env goes before the folder its values point into.
  testing::TempDir tmp;
  testing::ScopedEnv env;
};

TEST_F(AutostartTest, EnableWritesTheEntryForTheRunningProgramAndDisableRemovesIt) {
  // An empty path stands for the running executable, which here is the test binary.
  auto autostart = make_xdg_autostart({}, {kAutostartArgument});
  // Comparing the result itself with false also fails on an error, so "off" and "could not tell"
  // are kept apart.
  EXPECT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->enable().has_value());
  EXPECT_EQ(autostart->is_enabled(), true);

  const std::string text = read(entry());
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  // The leading and trailing line breaks pin the whole line. The expected text is put together
  // without escaping, so it fits only while the test binary's path has no characters that need it.
  EXPECT_NE(text.find("\nExec=\"" + exe.string() + "\" \"--hidden\"\n"), std::string::npos) << text;

  ASSERT_TRUE(autostart->enable().has_value());  // again: same file
  EXPECT_EQ(read(entry()), text);

  ASSERT_TRUE(autostart->disable().has_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_TRUE(autostart->disable().has_value());  // nothing there is fine
}

TEST_F(AutostartTest, AnEntryForAnotherProgramOrSwitchedOffIsNotEnabled) {
  // Opening a file for writing does not create its folder, so the hand-written entries need it
  // made first.
  fs::create_directories(entry().parent_path());
  auto autostart = make_xdg_autostart("/opt/ostrolune/ostrolune", {"--hidden"});
  std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
  EXPECT_EQ(autostart->is_enabled(), false);
  // The Exec line matches here, so Hidden alone must turn the answer to off.
  std::ofstream(entry()) << "[Desktop Entry]\nExec=\"/opt/ostrolune/ostrolune\" \"--hidden\"\nHidden=true\n";
  EXPECT_EQ(autostart->is_enabled(), false);
  // Each write truncates the former entry. This one ends its lines with CRLF, which must not
  // become part of the header or the value.
  std::ofstream(entry()) << "[Desktop Entry]\r\nExec=\"/opt/ostrolune/ostrolune\" \"--hidden\"\r\n";
  EXPECT_EQ(autostart->is_enabled(), true);
  // Another group's Exec line does not count.
  std::ofstream(entry()) << "[Desktop Entry]\nName=x\n[Desktop Action a]\nExec=\"/opt/ostrolune/ostrolune\" \"--hidden\"\n";
  EXPECT_EQ(autostart->is_enabled(), false);
}

TEST_F(AutostartTest, FolderFromHomeWhenNoConfigHome) {
  env.unset("XDG_CONFIG_HOME");
  auto autostart = make_xdg_autostart("/opt/o", {"--hidden"});
  // Neither .config nor autostart exists under the temporary home, so enabling must create both.
  ASSERT_TRUE(autostart->enable().has_value());
  EXPECT_TRUE(fs::exists(tmp / "home" / ".config" / "autostart" / "ostrolune.desktop"));
}

TEST_F(AutostartTest, UnwritableFolderIsAnError) {
  // A file where the configuration folder should be: the entry's folder can't be made.
  std::ofstream(tmp / "config") << "not a folder";
  // The program path is valid, so the failure can come only from the write and not from building
  // the entry.
  auto r = make_xdg_autostart("/opt/o", {"--hidden"})->enable();
  ASSERT_FALSE(r.has_value());
  // Only the prefix is fixed; the rest is the reason passed up from the write.
  EXPECT_TRUE(r.error().starts_with("Couldn't write the autostart entry")) << r.error();
}

}  // namespace
}  // namespace ostl::platform::linux_
