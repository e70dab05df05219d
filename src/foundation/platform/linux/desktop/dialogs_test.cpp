#include "platform/linux/desktop/dialogs.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "common/testing.hpp"
#include "platform/linux/desktop/main_thread.hpp"
#include "platform/linux/desktop/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DialogFilters, ExtensionsMatchInAnyCase) {
  EXPECT_EQ(extension_glob("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(extension_glob("MP4"), "*.[mM][pP]4");
  EXPECT_EQ(extension_glob("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_glob("a*b?[c]"), "*.[aA][*][bB][?][[][cC][]]");
  EXPECT_EQ(extension_glob(""), "*.");
}

// The GTK main loop on this thread while `body` runs on another; then the loop ends.
void with_main_loop(std::function<void()> body) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  mark_glib_main_thread();
  set_glib_main_running(true);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker([&] {
    body();
    post_to_glib_main([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  set_glib_main_running(false);
  worker.join();
  g_main_loop_unref(loop);
}

bool dialog_shown(const std::string& title) {
  return !testing::tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).out.empty();
}

// Whether the window manager has put the dialog in front, so that the keys sent next reach it.
bool dialog_in_front(const std::string& title) {
  const std::string active = testing::tool({"xdotool", "getactivewindow"}).out;
  if (active.empty()) return false;
  // One window id a line, as getactivewindow prints its own.
  const std::string shown =
      "\n" + testing::tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).out;
  return shown.find("\n" + active) != std::string::npos;
}

TEST(GtkDialogs, PicksTheFileTypedIntoTheDialogAndCancels) {
  OSTL_NEEDS_X_SERVER();
  common::testing::TempDir dir;
  const fs::path file = dir.path() / "picked one.pdf";
  std::ofstream(file) << "%PDF";
  auto dialogs = make_gtk_dialogs();
  with_main_loop([&] {
    auto picked = std::async(std::launch::async, [&] { return dialogs->open_files("Pick a file", {{"PDF", {"pdf"}}}, false); });
    ASSERT_TRUE(testing::eventually([&] { return dialog_shown("Pick a file"); }, 10s));
    ASSERT_TRUE(testing::eventually([&] { return dialog_in_front("Pick a file"); }, 10s));
    testing::tool({"xdotool", "key", "ctrl+l"});
    testing::tool({"xdotool", "type", "--delay", "5", file.string()});
    // The dialog reads the typed folder in the background; Enter counts once it has, so it is
    // pressed again until the dialog answers.
    for (int i = 0; i < 20; ++i) {
      testing::tool({"xdotool", "key", "Return"});
      if (picked.wait_for(500ms) == std::future_status::ready) break;
    }
    ASSERT_EQ(picked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(picked.get(), (std::vector<fs::path>{file}));

    auto cancelled = std::async(std::launch::async, [&] { return dialogs->pick_folder("Pick a folder"); });
    ASSERT_TRUE(testing::eventually([&] { return dialog_shown("Pick a folder"); }, 10s));
    ASSERT_TRUE(testing::eventually([&] { return dialog_in_front("Pick a folder"); }, 10s));
    testing::tool({"xdotool", "key", "Escape"});
    ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), std::nullopt);

    auto confirmed = std::async(std::launch::async, [&] { return dialogs->confirm("Sure?", "Delete it all?"); });
    ASSERT_TRUE(testing::eventually([&] { return dialog_shown("Sure\\?"); }, 10s));
    ASSERT_TRUE(testing::eventually([&] { return dialog_in_front("Sure\\?"); }, 10s));
    testing::tool({"xdotool", "key", "Escape"});
    ASSERT_EQ(confirmed.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(confirmed.get());
  });
}

}  // namespace
}  // namespace ostl::platform::linux_
