/*
 * Checks how the Linux backend resolves folders from environment variables and from
 * user-dirs.dirs. One test hands text straight to the value parser and touches neither environment
 * nor disk; the others share a fixture that points HOME into a temporary folder, so the results
 * don't hang on the machine's own settings. Inside a test the steps build on each other: a
 * variable or file once set stays in force for the assertions after it, so their order matters.
 * Some answers are asked of the paths service as well as of the free functions, as the two must
 * agree.
 */
#include "platform/linux/xdg.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

TEST(UserDirsValue, ReadsTheFileForm) {
  const fs::path home = "/home/u";
  // A usable value is double-quoted and begins with "/" or "$HOME/"; "$HOMEdir" fails since the
  // slash must follow the variable. Spaces around the key and the equals sign are allowed,
  // backslash escapes are undone, a final newline isn't needed, and of two assignments the later
  // wins ($HOME/b over $HOME/a). The key must match in full, so XDG_DOWNLOAD_DIRX gives nothing.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/u/Downloads")},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       fs::path("/home/u/Téléchargements")},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"", fs::path("/data/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", fs::path("/home/u")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/with \\\"quote\\\"\"", fs::path("/home/u/with \"quote\"")},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/x\"", fs::path("/home/u/x")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"", fs::path("/home/u/b")},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEdir\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"$HOME/x\"", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/x\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(user_dirs_value(text, "XDG_DOWNLOAD_DIR", home), want) << text;
}

class XdgEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", (tmp / "home").string());
    // A value inherited from the session running the tests would win over the defaults they
    // expect.
    env.unset("XDG_CONFIG_HOME");
    env.unset("XDG_DOWNLOAD_DIR");
    env.unset("TMPDIR");
  }
  testing::TempDir tmp;
  // Members are destroyed in reverse order, so this goes before the folder that HOME points into.
  testing::ScopedEnv env;
};

TEST_F(XdgEnvTest, ConfigHomeAndAppData) {
  EXPECT_EQ(config_home(), tmp / "home" / ".config");
  EXPECT_EQ(app_data_dir(), tmp / "home" / ".config" / "com.ostrolune.app");
  env.set("XDG_CONFIG_HOME", (tmp / "cfg").string());
  EXPECT_EQ(app_data_dir(), tmp / "cfg" / "com.ostrolune.app");
  // A relative value is not a valid base folder and is ignored.
  env.set("XDG_CONFIG_HOME", "cfg");
  EXPECT_EQ(config_home(), tmp / "home" / ".config");
  // The paths service reads the same.
  EXPECT_EQ(make_xdg_paths()->app_data_dir(), tmp / "home" / ".config" / "com.ostrolune.app");
}

// The desktop's own folders lie under the homes the environment names; one whose root is
// unknown has none. The desktop's name is read lower-cased.
TEST_F(XdgEnvTest, DesktopFoldersAndName) {
  env.set("XDG_DATA_HOME", (tmp / "data").string());
  env.set("XDG_CONFIG_HOME", (tmp / "cfg").string());
  env.set("XDG_PICTURES_DIR", (tmp / "pics").string());
  env.set("USER", "ada");
  env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  // The same object is asked again once USER is unset and must then fail: the environment is read
  // at the call, not kept from construction.
  const auto paths = make_xdg_paths();
  const std::pair<DesktopFolder, fs::path> cases[] = {
      {DesktopFolder::Home, tmp / "home"},
      {DesktopFolder::Screenshots, tmp / "pics" / "Screenshots"},
      {DesktopFolder::Trash, tmp / "data" / "Trash" / "files"},
      {DesktopFolder::Fonts, tmp / "data" / "fonts"},
      {DesktopFolder::Applications, tmp / "data" / "applications"},
      {DesktopFolder::Data, tmp / "data"},
      {DesktopFolder::Autostart, tmp / "cfg" / "autostart"},
      {DesktopFolder::Config, tmp / "cfg"},
      {DesktopFolder::RemovableMedia, "/media/ada"},
      {DesktopFolder::Root, "/"},
  };
  for (const auto& [which, want] : cases) EXPECT_EQ(paths->desktop_folder(which), want) << want;
  EXPECT_EQ(current_desktop(), "ubuntu:gnome");
  env.unset("USER");
  env.unset("XDG_CURRENT_DESKTOP");
  EXPECT_EQ(paths->desktop_folder(DesktopFolder::RemovableMedia).error(), "unknown path");
  EXPECT_EQ(current_desktop(), "");
}

TEST_F(XdgEnvTest, TempFolder) {
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
  env.set("TMPDIR", (tmp / "t").string());
  EXPECT_EQ(temp_dir(), tmp / "t");
}

TEST_F(XdgEnvTest, DownloadsFromEnvironmentThenUserDirsThenDefault) {
  EXPECT_EQ(downloads_dir(), tmp / "home" / "Downloads");
  fs::create_directories(tmp / "home" / ".config");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before downloads_dir reads it.
  std::ofstream(tmp / "home" / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(downloads_dir(), tmp / "home" / "Fetched");
  // The user-dirs.dirs file is still there, so this shows the variable winning over it.
  env.set("XDG_DOWNLOAD_DIR", (tmp / "env-dl").string());
  EXPECT_EQ(make_xdg_paths()->downloads_dir(), tmp / "env-dl");
  EXPECT_EQ(make_xdg_paths()->home_dir(), tmp / "home");
}

}  // namespace
}  // namespace ostl::platform::linux_
