#include "platform/linux/desktop/tray.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <thread>

#include "common/testing.hpp"
#include "platform/linux/desktop/main_thread.hpp"
#include "platform/linux/desktop/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

// The picture as ImageMagick reads it: "<width>x<height> <channels>".
std::string describe(const std::filesystem::path& png) {
  return testing::tool({"identify", "-format", "%wx%h %[channels]", png.string()}).out;
}
// Opaque pixels within 2 % of `colour`.
long count_opaque(const std::filesystem::path& png, const std::string& colour) {
  auto r = testing::tool({"/usr/bin/convert-im6.q16", png.string(), "-background", "#808080", "-flatten", "-fuzz", "2%",
                          "-fill", "#000000", "+opaque", colour, "-fill", "#ffffff", "-opaque", colour, "-format",
                          "%[fx:round(mean*w*h)]", "info:"});
  return std::atol(r.out.c_str());
}

TEST(TrayMark, EachMarkHasARimOfTheOtherColour) {
  if (!std::filesystem::exists("/usr/bin/convert-im6.q16")) GTEST_SKIP() << "ImageMagick is not installed";
  common::testing::TempDir dir;
  for (bool dark : {false, true}) {
    const auto png = dir.path() / (dark ? "dark.png" : "light.png");
    ASSERT_TRUE(write_tray_mark(png, dark));
    EXPECT_EQ(describe(png), "64x64 srgba");
    const std::string mark = dark ? "#1b1f24" : "#ffffff";
    const std::string other = dark ? "#ffffff" : "#1b1f24";
    const long body = count_opaque(png, mark), rim = count_opaque(png, other);
    EXPECT_GT(body, 300) << mark;
    // Seen on a panel of the mark's own colour, the rim still draws its outline.
    EXPECT_GT(rim, 150) << other;
    EXPECT_LT(rim, body) << other;
    // The corners are clear: the grey the picture is laid on shows there.
    auto corner = testing::tool({"/usr/bin/convert-im6.q16", png.string(), "-format", "%[fx:p{0,0}.a]", "info:"}).out;
    EXPECT_EQ(corner, "0");
  }
  EXPECT_FALSE(write_tray_mark(dir.path() / "no" / "such" / "folder.png", false));
}

}  // namespace
}  // namespace ostl::platform::linux_

namespace ostl::platform::linux_ {
namespace {

// The tray's menu as the panel sees it over the session bus (the dbusmenu interface), and a click
// sent the same way.
TEST(GtkTray, MenuOnTheSessionBusCallsTheHandler) {
  OSTL_NEEDS_X_SERVER();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  mark_glib_main_thread();
  auto tray = make_indicator_tray();
  std::vector<std::string> clicked;
  ASSERT_TRUE(tray->create({{"open", "Open Ostrolune"}, {"update", "Check for updates"}, {"quit", "Quit"}},
                           "the tooltip", false, [&](const std::string& id) { clicked.push_back(id); }));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  const std::string me = g_dbus_connection_get_unique_name(bus);
  const char* path = "/org/ayatana/NotificationItem/ostrolune/Menu";

  // The bus calls go out from a thread; this one turns the loop that answers them.
  auto bus_call = [&](std::vector<std::string> argv) {
    core::ProcessResult r;
    std::atomic<bool> done{false};
    std::thread t([&] {
      r = testing::tool(std::move(argv));
      done = true;
      g_main_context_wakeup(nullptr);
    });
    EXPECT_TRUE(testing::loop_until([&] { return done.load(); }, std::chrono::seconds(20)));
    t.join();
    return r;
  };
  auto layout = [&] {
    auto r = bus_call({"gdbus", "call", "--session", "--dest", me, "--object-path", path, "--method",
                       "com.canonical.dbusmenu.GetLayout", "0", "5", "@as []"});
    return r.out + r.err;
  };
  std::string menu = layout();
  EXPECT_NE(menu.find("'Open Ostrolune'"), std::string::npos) << menu;
  EXPECT_NE(menu.find("'Check for updates'"), std::string::npos);
  EXPECT_LT(menu.find("'Open Ostrolune'"), menu.find("'Quit'"));

  // The item itself: the tooltip as its title, and the mark for a dark panel beside it.
  auto item_property = [&](const char* name) {
    return bus_call({"gdbus", "call", "--session", "--dest", me, "--object-path",
                     "/org/ayatana/NotificationItem/ostrolune", "--method", "org.freedesktop.DBus.Properties.Get",
                     "org.kde.StatusNotifierItem", name})
        .out;
  };
  EXPECT_EQ(item_property("Title"), "(<'the tooltip'>,)\n");
  EXPECT_EQ(item_property("IconName"), "(<'ostrolune-tray-light'>,)\n");
  std::smatch folder;
  const std::string theme_path = item_property("IconThemePath");
  ASSERT_TRUE(std::regex_search(theme_path, folder, std::regex("<'([^']+)'>")));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder[1].str()) / "ostrolune-tray-light.png"));

  tray->set_item_text("update", "Checking for updates…");
  // The new text is posted to the loop: what is ready there runs first.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  menu = layout();
  EXPECT_NE(menu.find("'Checking for updates…'"), std::string::npos) << menu;

  // The bus's id of the "Quit" item, from the layout.
  std::smatch id;
  ASSERT_TRUE(std::regex_search(menu, id, std::regex(R"(\((\d+), \{[^}]*'label': <'Quit'>)"))) << menu;
  bus_call({"gdbus", "call", "--session", "--dest", me, "--object-path", path, "--method",
            "com.canonical.dbusmenu.Event", id[1].str(), "clicked", "<0>", "0"});
  // The click may reach the handler only after the call has been answered.
  EXPECT_TRUE(testing::loop_until([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
  g_object_unref(bus);
}

}  // namespace
}  // namespace ostl::platform::linux_
