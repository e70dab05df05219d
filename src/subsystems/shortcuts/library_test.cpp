#include "shortcuts/library.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "shell/page_server.hpp"
#include "shortcuts/actions.hpp"
#include "shortcuts/run.hpp"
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

// A session's facts come from the platform's services: the desktop's name, and those of the
// desktop's folders that exist.
TEST(DesktopLibrary, FactsComeFromThePlatform) {
  ActionApp t;
  const fs::path media = t.dir.path() / "media";
  fs::path home, data, config;
  {
    std::lock_guard lock(t.desktop->mu);
    t.desktop->desktop_name = "ubuntu:gnome";
    t.desktop->media = media;
    home = t.desktop->home;
    data = t.desktop->local_data;
    config = t.desktop->config_home;
  }
  for (const fs::path& p : {home / "Pictures" / "Screenshots", data / "Trash" / "files", data / "fonts", config / "autostart", media})
    fs::create_directories(p);
  const DesktopFacts f = desktop_facts(*t.app);
  EXPECT_EQ(f.desktop, "ubuntu:gnome");
  const std::map<std::string, fs::path> expected = {
      {"screenshots", home / "Pictures" / "Screenshots"},
      {"home", home},
      {"trash", data / "Trash" / "files"},
      {"fonts", data / "fonts"},
      {"data", data},
      {"autostart", config / "autostart"},
      {"config", config},
      {"media", media},
      {"root", "/"},
  };  // no "applications": that folder isn't there
  EXPECT_EQ(f.folders, expected);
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

// The fixed layer the pages hold (front/src/main/shortcut-catalogue.js), as node reads it.
std::expected<std::vector<LibraryEntry>, std::string> fixed_layer() {
  const fs::path catalogue = fs::current_path() / "front/src/main/shortcut-catalogue.js";
  if (!fs::exists(catalogue)) return std::unexpected(catalogue.string() + " is missing");
  core::ProcessSpec spec{.argv = {"node", "--input-type=module", "-e",
                                  "import { pathToFileURL } from 'node:url';"
                                  "const { fixedLibrary } = await import(pathToFileURL(process.argv[1]));"
                                  "process.stdout.write(JSON.stringify(fixedLibrary));",
                                  catalogue.string()},
                         .timeout = std::chrono::seconds(60)};
  auto run = core::run_process(spec);
  if (!run) return std::unexpected("node: " + run.error());
  if (run->exit_code != 0) return std::unexpected("node: " + run->err);
  std::vector<LibraryEntry> out;
  for (const auto& e : nlohmann::json::parse(run->out)) {
    auto text = [&](const char* key) { return e.at(key).get<std::string>(); };
    out.push_back({text("group"), text("kind"), text("target"), text("label"), text("words")});
  }
  return out;
}

// Every step of the pages' fixed layer, run by the back end on the simulated desktop: each do
// step's verb and argument parse and the verb answers no error, with every fill-in word of what it
// says, speaks or copies filled in; each wait is read as the seconds written; each typed text is
// pasted filled in; each address opens as written, and each of the program's own tabs is opened.
TEST(FixedLibrary, EveryEntryRunsInTheBackEnd) {
  if (!core::find_on_path("node")) GTEST_SKIP() << "node is not installed, so the pages' catalogue can't be read";
  const auto entries = fixed_layer();
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_FALSE(entries->empty());
  for (const auto& e : *entries) {
    SCOPED_TRACE(e.group + " | " + e.kind + " | " + e.target);
    ActionApp t;
    t.select("[\"one\", \"two\"]");  // what the window in front holds selected: any text mode takes it
    t.set_clipboard("copied text");
    {
      std::lock_guard lock(t.desktop->mu);
      t.desktop->trash_items = 2;
    }
    if (e.kind == "do") {
      const auto answer = run_action(*t.app, e.target, "selected text");
      if (!answer) {
        ADD_FAILURE() << answer.error();
        continue;
      }
      if (*answer) {
        EXPECT_EQ(answer->value().find('{'), std::string::npos) << answer->value();
      }
      std::lock_guard lock(t.desktop->mu);
      for (const auto& said : t.desktop->spoken) EXPECT_EQ(said.find('{'), std::string::npos) << said;
      if (t.desktop->clipboard_text) {
        EXPECT_EQ(t.desktop->clipboard_text->find('{'), std::string::npos) << *t.desktop->clipboard_text;
      }
    } else if (e.kind == "wait") {
      EXPECT_DOUBLE_EQ(wait_seconds(e.target), std::stod(e.target));
    } else {
      EXPECT_TRUE(e.kind == "type" || e.kind == "open") << "a kind the fixed layer never holds";
      const auto main_page = t.app->event_hub().subscribe("main");
      Custom one{.id = "t", .keys = "alt+KeyT", .kind = e.kind, .target = e.target, .label = e.label};
      shortcut_run(*t.app, one);
      EXPECT_EQ(t.notifications(), std::vector<std::string>{});
      const std::string_view own = "ostrolune:";
      const std::string_view window = e.target.starts_with(own) ? std::string_view(e.target).substr(own.size()) : "";
      if (e.kind == "type") {
        EXPECT_EQ(t.pasted.size(), 1u);
        for (const auto& text : t.pasted) {
          EXPECT_FALSE(text.empty());
          EXPECT_EQ(text.find('{'), std::string::npos) << text;
        }
      } else if (e.target.starts_with("https://")) {
        EXPECT_EQ(t.opened(), std::vector<std::string>{"url:" + e.target});
      } else if (e.target.starts_with(own) && window != "search" && window != "gallery") {
        // A tab of the main window.
        EXPECT_EQ(t.app->event_hub().next(main_page, 0), fmt::format("event: open-tab\ndata: \"{}\"\n\n", window));
      } else {
        EXPECT_TRUE(e.target.starts_with(own)) << "a step the fixed layer never holds";
      }
    }
  }
}

}  // namespace
}  // namespace ostl::shortcuts
