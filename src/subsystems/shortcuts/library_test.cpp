#include "shortcuts/library.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "shortcuts/actions.hpp"
#include "shortcuts/test_app.hpp"
#include "shortcuts/verbs_desktop.hpp"

namespace ostl::shortcuts {
namespace {

namespace fs = std::filesystem;
using testing::ActionApp;

bool has_windows_word(std::string_view text) {
  for (std::string_view w : {"Windows", "Explorer", "Microsoft Store", "Recycle Bin", "Win+", "Control Panel", ".exe",
                             "PowerShell", "ms-settings", "shell:"})
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

// Every entry any desktop may be offered, run as a step would be with stand-in programs: the
// do steps answer no error, the open steps name a program that starts or a folder that opens.
TEST(DesktopLibrary, EveryEntryWorksWithStandIns) {
  ActionApp t;
  const fs::path bin = t.dir.path() / "bin";
  const auto entries = every_desktop_entry();
  ASSERT_FALSE(entries.empty());
  // A stand-in for each program an entry names, and an installed app for each menu id.
  std::set<std::string> programs;
  for (const auto& e : entries) {
    if (e.kind == "open" && e.target.ends_with(".desktop")) {
      t.desktop->apps.push_back({e.label, e.target, {"true"}, "true"});
    } else if (e.kind == "open") {
      programs.insert(e.target.substr(0, e.target.find(' ')));
    }
  }
  for (const char* p : {"resolvectl", "nmcli", "xdg-open", "xdg-user-dir", "gnome-software", "plasma-discover", "notify-send", "ip",
                        "nautilus", "thunar", "caja", "gnome-text-editor", "gedit", "kate", "mousepad", "xed", "pluma"})
    programs.insert(p);
  for (const auto& p : programs) {
    common::testing::write(bin / p, "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / p, fs::perms::owner_all);
  }
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  std::set<std::string> groups;
  for (const auto& e : entries) {
    groups.insert(e.group);
    EXPECT_FALSE(has_windows_word(e.label)) << e.label;
    EXPECT_FALSE(has_windows_word(e.group)) << e.group;
    if (e.kind == "do") {
      const auto answer = run_action(*t.app, e.target, "");
      EXPECT_TRUE(answer.has_value()) << e.target << ": " << answer.error();
    } else {
      ASSERT_EQ(e.kind, "open") << e.target;
      EXPECT_TRUE(program_command(*t.app, e.target).has_value()) << e.target << " names no program here";
    }
  }
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(groups, (std::set<std::string>{"Your PC", "Sound & music", "Screen", "Desktop", "The window in front", "Apps",
                                           "Settings", "Commands"}));
}

// The back end's groups are the page's: each entry it can offer (the folders too) names a group
// of the page's table, and the entries come in that table's order.
TEST(DesktopLibrary, GroupsAreThePagesInThePagesOrder) {
  const auto groups = library_groups();
  ASSERT_FALSE(groups.empty());
  auto rank = [&](const std::string& g) { return std::find(groups.begin(), groups.end(), g) - groups.begin(); };
  auto entries = every_desktop_entry();
  DesktopFacts f;
  f.desktop = "gnome";
  f.has_program = [](std::string_view) { return true; };
  f.folders = {{"home", "/home/u"}, {"root", "/"}};
  for (const auto& e : desktop_library(f)) entries.push_back(e);
  for (const auto& e : entries) EXPECT_LT(rank(e.group), std::ssize(groups)) << e.group << " is no group of the page's table";
  const auto offered = desktop_library(f);
  EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end(),
                             [&](const LibraryEntry& a, const LibraryEntry& b) { return rank(a.group) < rank(b.group); }));
}

// The Linux counterparts of the command steps, each offered where its program is installed, and
// each found by the words a user searches commands by.
TEST(DesktopLibrary, TheCommandsGroupHoldsTheCounterpartsThatAreInstalled) {
  DesktopFacts f;
  f.desktop = "gnome";
  const std::set<std::string> installed{"resolvectl", "nautilus", "gnome-software", "nmcli", "gedit", "thunar"};
  f.has_program = [&](std::string_view p) { return installed.count(std::string(p)) > 0; };
  std::vector<std::string> commands;
  for (const auto& e : desktop_library(f)) {
    if (e.group != "Commands") continue;
    commands.push_back(e.label + "|" + e.target);
    EXPECT_TRUE(e.words.starts_with("run command ")) << e.words;
  }
  EXPECT_EQ(commands, (std::vector<std::string>{
                          "Fix the internet (flush DNS)|run:resolvectl flush-caches",
                          "Restart the network|run:nmcli networking off && nmcli networking on",
                          "Check for updates|run:gnome-software --mode=updates",
                          "Turn Wi-Fi off|run:nmcli radio wifi off",
                          "Turn Wi-Fi on|run:nmcli radio wifi on",
                          "Restart the file manager|run:nautilus -q; nautilus --gapplication-service",
                          "Environment variables|run:gedit \"$HOME/.profile\"",
                      }));
  // With nothing installed there is nothing to offer.
  f.has_program = [](std::string_view) { return false; };
  for (const auto& e : desktop_library(f)) EXPECT_NE(e.group, "Commands") << e.label;
}

TEST(DesktopLibrary, OnlyWhatIsInstalledIsOffered) {
  common::testing::TempDir dir;
  fs::create_directories(dir.path() / "Documents");
  DesktopFacts f;
  f.desktop = "ubuntu:gnome";
  f.has_program = [](std::string_view p) { return p == "gnome-control-center" || p == "nmcli"; };
  f.entry_files = {"gnome-display-panel.desktop", "gnome-sound-panel.desktop", "kcm_kscreen.desktop"};
  f.app_ids = {"org.gnome.Calculator.desktop", "org.kde.kcalc.desktop", "org.gnome.Terminal.desktop"};
  f.folders = {{"DOCUMENTS", dir.path() / "Documents"}};
  std::vector<std::string> shown;
  for (const auto& e : desktop_library(f)) {
    if (e.kind == "open" || e.target.starts_with("run:")) shown.push_back(e.group + "|" + e.label + "|" + e.target);
  }
  const std::vector<std::string> expected = {
      "Sound & music|Sound|gnome-control-center sound",
      "Screen|Display|gnome-control-center display",
      "Screen|Night light|gnome-control-center display",
      "Apps|Calculator|org.gnome.Calculator.desktop",
      "Apps|Terminal|org.gnome.Terminal.desktop",
      "Folders|Documents|" + (dir.path() / "Documents").string(),
      "Settings|Display|gnome-control-center display",
      "Settings|Night light|gnome-control-center display",
      "Settings|Sound|gnome-control-center sound",
      "Commands|Restart the network|run:nmcli networking off && nmcli networking on",
      "Commands|Turn Wi-Fi off|run:nmcli radio wifi off",
      "Commands|Turn Wi-Fi on|run:nmcli radio wifi on",
  };
  EXPECT_EQ(shown, expected);
  // Without the settings program, no panel; on another desktop, none of GNOME's keys.
  f.has_program = [](std::string_view) { return false; };
  f.desktop = "openbox";
  for (const auto& e : desktop_library(f)) {
    EXPECT_NE(e.group, "Settings") << e.label;
    EXPECT_NE(e.group, "Desktop") << e.label;
  }
}

}  // namespace
}  // namespace ostl::shortcuts
