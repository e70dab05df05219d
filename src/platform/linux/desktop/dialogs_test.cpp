/*
 * Checks how file extensions become glob patterns, then drives real GTK dialogs with keystrokes
 * sent by xdotool. The GTK main loop has to own the test's thread, so the steps run on a worker,
 * and each blocking dialog call runs on a further async thread. A step waits for the dialog's
 * window to show, sends keys, then reads the answer from the future.
 */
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
  // Glob characters are put in brackets so that they match literally: "*" becomes "[*]" and "["
  // becomes "[[]".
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
    // Quitting goes through the loop's own queue, because a g_main_loop_quit that came before
    // g_main_loop_run would be lost and the run would not end.
    post_to_glib_main([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  set_glib_main_running(false);
  worker.join();
  g_main_loop_unref(loop);
}

// The title is placed unescaped in a regular expression anchored at both ends, so callers must
// escape special characters themselves.
bool dialog_shown(const std::string& title) {
  return !testing::tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).out.empty();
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
    std::this_thread::sleep_for(300ms);
    // Ctrl+L opens the file chooser's location entry, which takes the full path typed next.
    testing::tool({"xdotool", "key", "ctrl+l"});
    testing::tool({"xdotool", "type", "--delay", "5", file.string()});
    // The dialog reads the typed folder in the background; Enter counts once it has.
    for (int i = 0; i < 10 && picked.wait_for(0s) != std::future_status::ready; ++i) {
      std::this_thread::sleep_for(500ms);
      testing::tool({"xdotool", "key", "Return"});
    }
    ASSERT_EQ(picked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(picked.get(), (std::vector<fs::path>{file}));

    auto cancelled = std::async(std::launch::async, [&] { return dialogs->pick_folder("Pick a folder"); });
    ASSERT_TRUE(testing::eventually([&] { return dialog_shown("Pick a folder"); }, 10s));
    std::this_thread::sleep_for(300ms);
    testing::tool({"xdotool", "key", "Escape"});
    ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), std::nullopt);

    auto confirmed = std::async(std::launch::async, [&] { return dialogs->confirm("Sure?", "Delete it all?"); });
    // Unescaped, "Sure?" would match "Sur" or "Sure" but not the title with its question mark.
    ASSERT_TRUE(testing::eventually([&] { return dialog_shown("Sure\\?"); }, 10s));
    std::this_thread::sleep_for(300ms);
    testing::tool({"xdotool", "key", "Escape"});
    ASSERT_EQ(confirmed.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(confirmed.get());
  });
}

}  // namespace
}  // namespace ostl::platform::linux_
