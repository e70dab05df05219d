/*
 * Checks the simulated services through the same interfaces a program would use. Each test scripts
 * the shared desktop, calls a service, then compares the returned value with what the desktop
 * recorded. The services read the desktop at each call, so tests can change it midway without
 * making them again. Failure cases also check that a refused call left the recorded state alone.
 * Single-instance checks go through the real system guard, so the fixture points its runtime
 * folder at a temporary one first.
 */
#include "platform/sim/sim.hpp"

#include <gtest/gtest.h>

#include "platform/testing.hpp"

namespace ostl::platform::sim {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh desktop and services. Members are destroyed in reverse order, so the
// services go before the desktop, and both go before the environment and the temporary folder.
class SimTest : public ::testing::Test {
 protected:
  SimTest() : desktop(std::make_shared<Desktop>()) {
    // Set before any acquire() so that the real single-instance socket is placed under the test's
    // folder and can't meet a running program.
    env.set("XDG_RUNTIME_DIR", tmp.path().string());
    // Only these four folders are filled in; the others stay empty, and asking for one of those
    // that must be set gives an error.
    desktop->config_home = tmp / "config";
    desktop->temp = tmp / "temp";
    desktop->downloads = tmp / "home" / "Downloads";
    desktop->home = tmp / "home";
    services = make_sim_services(desktop);
  }

  testing::TempDir tmp;
  testing::ScopedEnv env;
  std::shared_ptr<Desktop> desktop;
  Services services;
};

TEST_F(SimTest, PathsComeFromTheDesktop) {
  EXPECT_EQ(services.paths->app_data_dir(), tmp / "config" / "com.ostrolune.app");
  EXPECT_EQ(services.paths->temp_dir(), tmp / "temp");
  EXPECT_EQ(services.paths->downloads_dir(), tmp / "home" / "Downloads");
  EXPECT_EQ(services.paths->home_dir(), tmp / "home");
  // config_home is still set here, so the flag alone has to cause the failure.
  desktop->app_data_fails = true;
  EXPECT_FALSE(services.paths->app_data_dir().has_value());
  // An empty path stands for a folder that can't be found.
  desktop->downloads.clear();
  EXPECT_FALSE(services.paths->downloads_dir().has_value());
}

TEST_F(SimTest, NotificationsAreRecordedOrFail) {
  ASSERT_TRUE(services.notifier->show("Ostrolune", "").has_value());
  ASSERT_TRUE(services.notifier->show("Ostrolune", "Saved 2 files").has_value());
  desktop->notify_fails = true;
  EXPECT_FALSE(services.notifier->show("Ostrolune", "lost").has_value());
  using P = std::pair<std::string, std::string>;
  // Two entries from three calls: the failed "lost" is absent, and an empty body is kept as it is.
  EXPECT_EQ(desktop->notifications, (std::vector<P>{{"Ostrolune", ""}, {"Ostrolune", "Saved 2 files"}}));
}

TEST_F(SimTest, OpenerLogsAndRefusesOtherSchemes) {
  EXPECT_TRUE(services.opener->open_path("/a/b.pdf").has_value());
  EXPECT_TRUE(services.opener->open_url("https://example.com/x").has_value());
  EXPECT_TRUE(services.opener->reveal("/a/b.pdf").has_value());
  // open_error is not set yet, so this error can only come from the scheme check.
  auto refused = services.opener->open_url("javascript:alert(1)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "Not allowed to open that address");
  desktop->open_error = "No program for that";
  auto failed = services.opener->open_path("/c");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "No program for that");
  // Five requests leave three entries, in call order; the refused address and the failed open_path
  // add none.
  EXPECT_EQ(desktop->opened,
            (std::vector<std::string>{"open:/a/b.pdf", "url:https://example.com/x", "reveal:/a/b.pdf"}));
}

TEST_F(SimTest, AutostartFlag) {
  EXPECT_EQ(services.autostart->is_enabled(), false);
  ASSERT_TRUE(services.autostart->enable().has_value());
  EXPECT_TRUE(desktop->autostart_enabled);
  EXPECT_EQ(services.autostart->is_enabled(), true);
  // Set while the entry is enabled, so that a disable() which changed the flag before failing
  // would be noticed below.
  desktop->autostart_error = "denied";
  auto r = services.autostart->disable();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "denied");
  EXPECT_TRUE(desktop->autostart_enabled);
  // The same call succeeds once the error is cleared, which shows that the failure left nothing
  // behind.
  desktop->autostart_error.reset();
  ASSERT_TRUE(services.autostart->disable().has_value());
  EXPECT_EQ(services.autostart->is_enabled(), false);
}

TEST_F(SimTest, HotkeysRegisterRefuseAndPress) {
  std::vector<std::string> presses;
  services.hotkeys->set_handler([&](const Hotkey& key, KeyState state) {
    presses.push_back(key.text() + (state == KeyState::Pressed ? " down" : " up"));
  });
  auto q = parse_hotkey("alt+q").value();
  auto v = parse_hotkey("alt+v").value();
  // Refusals are keyed by canonical text, so the entry must read "alt+KeyV" although the key was
  // parsed from "alt+v".
  desktop->refuse["alt+KeyV"] = "Another program holds that key";

  ASSERT_TRUE(services.hotkeys->register_key(q).has_value());
  EXPECT_TRUE(services.hotkeys->is_registered(q));
  EXPECT_FALSE(services.hotkeys->register_key(q).has_value());  // already registered
  auto refused = services.hotkeys->register_key(v);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Another program holds that key");
  EXPECT_FALSE(services.hotkeys->is_registered(v));

  // The text is parsed before the lookup, so "ALT+Q" finds the key registered as "alt+KeyQ". Text
  // that can't be parsed gives false.
  EXPECT_TRUE(press_hotkey(*desktop, "ALT+Q"));
  EXPECT_FALSE(press_hotkey(*desktop, "alt+v"));
  EXPECT_FALSE(press_hotkey(*desktop, "not a key"));
  // One press gives two handler calls, down then up; the two presses that returned false give
  // none.
  EXPECT_EQ(presses, (std::vector<std::string>{"alt+KeyQ down", "alt+KeyQ up"}));

  ASSERT_TRUE(services.hotkeys->unregister_key(q).has_value());
  EXPECT_FALSE(services.hotkeys->unregister_key(q).has_value());
  EXPECT_FALSE(press_hotkey(*desktop, "alt+q"));
  // Calls are logged whether or not they succeed: three registrations for one success, and two
  // unregistrations for one success.
  EXPECT_EQ(desktop->hotkey_calls,
            (std::vector<std::string>{"register:alt+KeyQ", "register:alt+KeyQ", "register:alt+KeyV",
                                      "unregister:alt+KeyQ", "unregister:alt+KeyQ"}));
}

TEST_F(SimTest, HotkeyHandlerMayRegisterKeys) {
  // The handler runs without the desktop's lock, as a real one may re-register keys.
  auto q = parse_hotkey("alt+q").value();
  auto s = parse_hotkey("alt+shift+v").value();
  services.hotkeys->set_handler([&](const Hotkey&, KeyState state) {
    // A press calls the handler twice, so without this condition the release would try to register
    // the key again.
    if (state == KeyState::Pressed) (void)services.hotkeys->register_key(s);
  });
  ASSERT_TRUE(services.hotkeys->register_key(q).has_value());
  EXPECT_TRUE(press_hotkey(*desktop, "alt+q"));
  EXPECT_TRUE(services.hotkeys->is_registered(s));
}

TEST_F(SimTest, TrayRecordsAndChooses) {
  std::vector<std::string> chosen;
  // No tray exists yet, so there is nothing to choose from and the call must fail.
  EXPECT_FALSE(choose_tray_item(*desktop, "quit"));
  desktop->tray_error = "no tray";
  // A failed create must leave tray_created false. The handler may be null, since choosing an item
  // checks it before calling.
  EXPECT_FALSE(services.tray->create({}, "", true, nullptr).has_value());
  EXPECT_FALSE(desktop->tray_created);
  desktop->tray_error.reset();
  ASSERT_TRUE(services.tray
                  ->create({{"open", "Open"}, {"quit", "Quit"}}, "Ostrolune", false,
                           [&](const std::string& id) { chosen.push_back(id); })
                  .has_value());
  services.tray->set_item_text("open", "Open Ostrolune");
  // An unknown id is ignored and adds no item, as the size check below confirms.
  services.tray->set_item_text("missing", "x");
  services.tray->set_tooltip("Ostrolune 2");
  EXPECT_TRUE(choose_tray_item(*desktop, "quit"));
  EXPECT_FALSE(choose_tray_item(*desktop, "missing"));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  ASSERT_EQ(desktop->tray_items.size(), 2u);
  EXPECT_EQ(desktop->tray_items[0].text, "Open Ostrolune");
  EXPECT_EQ(desktop->tray_tooltip, "Ostrolune 2");
  EXPECT_FALSE(desktop->tray_light);
}

TEST_F(SimTest, ThemeAndDialogs) {
  EXPECT_EQ(services.theme->system_uses_light_theme(), true);
  // With no value set, the theme is unknown, which is different from dark (false).
  desktop->light_theme.reset();
  EXPECT_EQ(services.theme->system_uses_light_theme(), std::nullopt);

  // No answer has been scripted, so the dialog counts as cancelled.
  EXPECT_EQ(services.dialogs->open_files("Pick", {}, true), std::nullopt);
  desktop->next_open_files = std::vector<fs::path>{"/a", "/b"};
  // Two files are scripted but multiple is false, so only the first, "/a", comes back.
  EXPECT_EQ(services.dialogs->open_files("Pick", {{"Pictures", {"png"}}}, false),
            std::vector<fs::path>{"/a"});
  EXPECT_EQ(services.dialogs->open_files("Pick", {}, true), std::nullopt);  // used once
  desktop->next_open_files = std::vector<fs::path>{"/a", "/b"};
  EXPECT_EQ(services.dialogs->open_files("Pick", {}, true), (std::vector<fs::path>{"/a", "/b"}));

  services.dialogs->message("Ostrolune", "Done");
  desktop->next_confirm = false;
  EXPECT_FALSE(services.dialogs->confirm("Ostrolune", "Delete?"));
  // message() and confirm() write to the same log, so their order is kept, and a confirm answered
  // with false is still logged.
  EXPECT_EQ(desktop->messages, (std::vector<std::string>{"Ostrolune: Done", "Ostrolune: Delete?"}));
}

TEST_F(SimTest, SingleInstanceIsTheRealOneKeyedByTheDesktopsFolder) {
  // The fixture's service must stay alive through the test, since it holds the folder that the
  // next desktop tries to take.
  ASSERT_EQ(services.single_instance->acquire({}, nullptr), true);
  auto same = std::make_shared<Desktop>();
  same->config_home = tmp / "config";
  // A separate desktop with the same config_home resolves to the same application-data folder, so
  // this one is the second instance.
  EXPECT_EQ(make_sim_services(same).single_instance->acquire({"--hidden"}, nullptr), false);
  auto other = std::make_shared<Desktop>();
  other->config_home = tmp / "other";
  // A different folder gives a different key, so both can be the running instance at once.
  EXPECT_EQ(make_sim_services(other).single_instance->acquire({}, nullptr), true);
  auto broken = std::make_shared<Desktop>();
  broken->app_data_fails = true;
  // Without a folder there is no key, so the result is an error and not false, which would mean
  // another instance is running.
  EXPECT_FALSE(make_sim_services(broken).single_instance->acquire({}, nullptr).has_value());
}

}  // namespace
}  // namespace ostl::platform::sim
