#include "platform/linux/desktop/window_places.hpp"

#include <gtest/gtest.h>

#include "platform/linux/desktop/highlight.hpp"

namespace ostl::platform::linux_ {
namespace {

// sway's GET_TREE as sway 1.7 answers (a root, an output, a workspace with a split of two tiled
// views, one of them XWayland's, and a floating one), cut to the fields that matter; the Nautilus
// places are those measured with GTK 4's boxes told relative to its window geometry.
constexpr const char* kSwayTree = R"({"id": 1, "type": "root", "rect": {"x": 0, "y": 0, "width": 2560, "height": 800},
  "nodes": [{"id": 3, "type": "output", "name": "X11-1", "rect": {"x": 0, "y": 0, "width": 1280, "height": 800},
    "nodes": [{"id": 4, "type": "workspace", "name": "1", "rect": {"x": 0, "y": 0, "width": 1280, "height": 800},
      "nodes": [{"id": 5, "type": "con", "name": null, "layout": "splitv",
                 "rect": {"x": 0, "y": 0, "width": 1280, "height": 800}, "window_rect": {"x": 0, "y": 0, "width": 0, "height": 0},
        "nodes": [
          {"id": 6, "type": "con", "name": "pics", "app_id": "org.gnome.Nautilus", "pid": 4242, "shell": "xdg_shell",
           "rect": {"x": 0, "y": 25, "width": 1280, "height": 375}, "window_rect": {"x": 2, "y": 0, "width": 1276, "height": 373},
           "deco_rect": {"x": 0, "y": 0, "width": 1280, "height": 25}, "nodes": []},
          {"id": 7, "type": "con", "name": "xterm", "pid": 77, "shell": "xwayland", "window": 2097153,
           "rect": {"x": 0, "y": 400, "width": 1280, "height": 400}, "window_rect": {"x": 0, "y": 0, "width": 1280, "height": 400},
           "nodes": []}]}],
      "floating_nodes": [
          {"id": 8, "type": "floating_con", "name": "docs", "app_id": "org.gnome.Nautilus", "pid": 4242,
           "rect": {"x": 98, "y": 60, "width": 894, "height": 552}, "window_rect": {"x": 2, "y": 0, "width": 890, "height": 550},
           "deco_rect": {"x": 98, "y": 35, "width": 894, "height": 25}, "nodes": []}]}]}]})";

TEST(WindowPlaces, SwayTreeGivesEachViewsContentOnScreen) {
  const std::vector<PlacedWindow> want = {
      {4242, "pics", {2, 25, 1278, 398}},    // inside its border, below its title bar
      {77, "xterm", {0, 400, 1280, 800}},    // no border
      {4242, "docs", {100, 60, 990, 610}},   // floating: the same, its shadows outside
  };
  EXPECT_EQ(sway_windows(kSwayTree), want);
  struct Case {
    const char* what;
    const char* tree;
  };
  const Case nothing[] = {
      {"not JSON", "i3-ipc"},
      {"a view without its window_rect", R"({"nodes": [{"pid": 5, "name": "a", "rect": {"x": 0, "y": 0, "width": 9, "height": 9}}]})"},
      {"a pid that isn't a process's", R"({"pid": -3, "name": "a", "rect": {"x": 0, "y": 0, "width": 9, "height": 9},
                                          "window_rect": {"x": 0, "y": 0, "width": 9, "height": 9}})"},
      {"children that aren't a list", R"({"nodes": {"pid": 5}})"},
  };
  for (const Case& c : nothing) EXPECT_EQ(sway_windows(c.tree), std::vector<PlacedWindow>{}) << c.what;
}

// Measured on KWin 5.27: a GTK 4 window (its own decorations) has a frame of its window geometry
// and a buffer 61 pixels wider each side for its shadows; KWin 5 tells no client geometry.
TEST(WindowPlaces, KWinClientAreaByHowTheWindowIsDecorated) {
  struct Case {
    const char* what;
    ScreenBox frame, buffer;
    std::optional<ScreenBox> client;
    ScreenBox want;
  };
  const Case cases[] = {
      {"client-side decorations: the buffer adds shadows", {195, 125, 1085, 675}, {134, 70, 1146, 742}, std::nullopt,
       {195, 125, 1085, 675}},
      {"KWin's decoration round the client's surface", {100, 100, 604, 434}, {102, 130, 602, 432}, std::nullopt,
       {102, 130, 602, 432}},
      {"no decoration at all", {30, 40, 274, 174}, {30, 40, 274, 174}, std::nullopt, {30, 40, 274, 174}},
      {"KWin 6 tells the client geometry", {100, 100, 604, 434}, {90, 90, 614, 444}, ScreenBox{104, 128, 600, 430},
       {104, 128, 600, 430}},
      {"an empty client geometry is not taken", {100, 100, 604, 434}, {102, 130, 602, 432}, ScreenBox{0, 0, 0, 0},
       {102, 130, 602, 432}},
  };
  for (const Case& c : cases) EXPECT_EQ(kwin_client_area(c.frame, c.buffer, c.client), c.want) << c.what;

  const char* answer = R"([
    {"pid": 4242, "caption": "pics", "frame": {"x": 195, "y": 125, "width": 890, "height": 550},
     "buffer": {"x": 134, "y": 70, "width": 1012, "height": 672}, "client": null},
    {"pid": 0, "caption": "the desktop", "frame": {"x": 0, "y": 0, "width": 10, "height": 10}},
    {"pid": 9, "caption": "no frame"},
    {"pid": 9, "caption": "no buffer", "frame": {"x": 1, "y": 2, "width": 3, "height": 4}}])";
  EXPECT_EQ(kwin_windows(answer), (std::vector<PlacedWindow>{{4242, "pics", {195, 125, 1085, 675}},
                                                             {9, "no buffer", {1, 2, 4, 6}}}));
  EXPECT_EQ(kwin_windows("{}"), std::vector<PlacedWindow>{});
}

// The accessible frames of a Wayland session become windows where no X11 window is them, each
// placed where the compositor has the window of its process and title.
TEST(WindowPlaces, AccessibleFramesBecomeWaylandWindows) {
  const std::vector<AccessibleFrame> frames = {
      {"org.gnome.Nautilus", 40, "pics", false},
      {"Thunar", 50, "pics - Thunar", false},  // on XWayland: the X11 list has it
      {"org.gnome.Nautilus", 40, "pics", true},  // a second window on a folder of that name
      {"nemo", 60, "docs", false},              // the compositor doesn't tell its place
  };
  const std::vector<FileManagerWindow> x11 = {{7, "Thunar", "pics - Thunar", 50, ScreenBox{0, 0, 9, 9}}};
  const std::vector<PlacedWindow> placed = {
      {40, "pics", {2, 25, 640, 800}}, {40, "pics", {642, 25, 1278, 800}}, {50, "pics - Thunar", {0, 0, 9, 9}},
      {41, "docs", {0, 0, 5, 5}}};
  const std::vector<FileManagerWindow> got = wayland_windows(frames, x11, placed);
  ASSERT_EQ(got.size(), 3u);
  // The active one first; each placed window serves one frame.
  EXPECT_EQ(got[0].title, "pics");
  EXPECT_EQ(got[0].box, (ScreenBox{642, 25, 1278, 800}));
  EXPECT_EQ(got[1].box, (ScreenBox{2, 25, 640, 800}));
  EXPECT_EQ(got[2].wm_class, "nemo");
  EXPECT_EQ(got[2].box, std::nullopt);
  for (const FileManagerWindow& w : got) EXPECT_EQ(w.id, 0u) << w.title;

  // KWin captions a second window of a title "<title> <2>"; a title of that shape stays itself.
  const std::vector<AccessibleFrame> kde = {{"org.kde.dolphin", 70, "pics", false},
                                            {"org.kde.dolphin", 70, "pics", false},
                                            {"org.kde.dolphin", 70, "old <3>", false},
                                            {"org.kde.dolphin", 70, "notes", false}};
  const std::vector<PlacedWindow> kwin = {{70, "pics", {0, 0, 10, 10}},   {70, "pics <2>", {20, 0, 30, 10}},
                                          {70, "old <3>", {40, 0, 50, 10}}, {70, "notes <x>", {60, 0, 70, 10}},
                                          {70, "notes <>", {80, 0, 90, 10}}};
  const std::vector<FileManagerWindow> placed_kde = wayland_windows(kde, {}, kwin);
  ASSERT_EQ(placed_kde.size(), 4u);
  EXPECT_EQ(placed_kde[0].box, (ScreenBox{0, 0, 10, 10}));
  EXPECT_EQ(placed_kde[1].box, (ScreenBox{20, 0, 30, 10}));
  EXPECT_EQ(placed_kde[2].box, (ScreenBox{40, 0, 50, 10}));
  EXPECT_EQ(placed_kde[3].box, std::nullopt);
}

}  // namespace
}  // namespace ostl::platform::linux_
