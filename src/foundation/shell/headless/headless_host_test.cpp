/*
 * Exercises the headless host mostly on the test's own thread, draining the queue by hand instead
 * of running a loop. The fixture creates three windows and records what the sink receives; take()
 * runs the queued tasks and hands over the record, so each comparison covers just the events since
 * the previous take(). Tests of the loop itself, the cursor and the monitors use a bare host.
 */
#include "shell/headless/headless_host.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostl::shell {
namespace {

WindowDef def(std::string label, Size size, bool centred, bool visible, bool focused) {
  WindowDef d;
  d.label = std::move(label);
  // Reads d.label, since the parameter has been moved from.
  d.page = d.label + ".html";
  d.size = size;
  d.centred = centred;
  d.visible = visible;
  d.focused = focused;
  return d;
}

// Keeps kind and label only: an event's prevent_close points at a flag that is gone once the close
// task ends.
struct Recorded {
  WindowEvent::Kind kind;
  std::string label;
  bool operator==(const Recorded&) const = default;
};

class HeadlessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.set_event_sink([this](WindowEvent& ev) {
      events.push_back({ev.kind, ev.label});
      // Vetoes closing "main" alone, so one sink serves both outcomes of a close request. The kind
      // is tested first because the host sets prevent_close just for close requests.
      if (ev.kind == WindowEvent::Kind::CloseRequested && ev.label == "main") *ev.prevent_close = true;
    });
    host.create_window(def("main", {1120, 760}, true, true, true), "http://127.0.0.1:1/index.html", "k");
    host.create_window(def("wheel", {1240, 640}, false, false, false), "http://127.0.0.1:1/wheel.html", "k");
    host.create_window(def("gallery", {1400, 300}, false, false, true), "http://127.0.0.1:1/gallery.html", "k");
    // A window created with the focus reports it, as a desktop does.
    EXPECT_EQ(take(), (std::vector<Recorded>{{WindowEvent::Kind::Focused, "main"}}));
  }
  std::vector<Recorded> take() {
    // Repeats because a task may post more: a close request queues its Destroyed event while it
    // runs, and a single pass would leave that behind.
    while (host.run_pending() > 0) {
    }
    return std::exchange(events, {});
  }

  HeadlessHost host;
  std::vector<Recorded> events;
};

using K = WindowEvent::Kind;

TEST_F(HeadlessHostTest, WindowsFollowTheirDefinitions) {
  // Sorted by label, not in creation order.
  EXPECT_EQ(host.labels(), (std::vector<std::string>{"gallery", "main", "wheel"}));
  auto* main = host.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->is_visible());
  EXPECT_TRUE(main->is_focused());
  EXPECT_EQ(main->size(), (Size{1120, 760}));
  EXPECT_EQ(main->position(), (Point{400, 160}));  // centred on 1920 x 1080
  EXPECT_EQ(main->scale_factor(), 1.0);

  auto* gallery = host.window("gallery");
  ASSERT_NE(gallery, nullptr);
  EXPECT_FALSE(gallery->is_visible());
  EXPECT_FALSE(gallery->is_focused()) << "a hidden window does not take the focus";
  EXPECT_EQ(host.window("wheel")->position(), (Point{0, 0}));
  EXPECT_EQ(host.url_of("wheel"), "http://127.0.0.1:1/wheel.html");
  EXPECT_EQ(host.window("search"), nullptr);
}

TEST_F(HeadlessHostTest, FocusMovesBetweenWindowsWithEvents) {
  auto* main = host.window("main");
  auto* gallery = host.window("gallery");
  ASSERT_TRUE(gallery->show());
  ASSERT_TRUE(gallery->set_focus());
  EXPECT_TRUE(gallery->is_focused());
  EXPECT_FALSE(main->is_focused());
  // The window losing the focus is reported before the one gaining it.
  EXPECT_EQ(take(), (std::vector<Recorded>{{K::Unfocused, "main"}, {K::Focused, "gallery"}}));

  ASSERT_TRUE(gallery->set_focus());  // already focused: nothing changes
  EXPECT_TRUE(take().empty());

  ASSERT_TRUE(gallery->hide());
  EXPECT_FALSE(gallery->is_visible());
  EXPECT_FALSE(gallery->is_focused());
  // Hiding the focused window leaves nobody focused; "main" doesn't get the focus back by itself.
  EXPECT_EQ(take(), (std::vector<Recorded>{{K::Unfocused, "gallery"}}));

  ASSERT_TRUE(main->set_focus());
  ASSERT_TRUE(main->minimize());
  EXPECT_TRUE(main->is_minimized());
  ASSERT_TRUE(main->unminimize());
  EXPECT_FALSE(main->is_minimized());
  // Two events, not three: unminimize() restores the window without its focus.
  EXPECT_EQ(take(), (std::vector<Recorded>{{K::Focused, "main"}, {K::Unfocused, "main"}}));

  ASSERT_TRUE(main->set_position({10, 20}));
  ASSERT_TRUE(main->set_size({300, 200}));
  EXPECT_EQ(main->position(), (Point{10, 20}));
  EXPECT_EQ(main->size(), (Size{300, 200}));
}

TEST_F(HeadlessHostTest, CloseRequestsHonourPreventClose) {
  host.close_requested("main");
  EXPECT_EQ(take(), (std::vector<Recorded>{{K::CloseRequested, "main"}}));
  ASSERT_NE(host.window("main"), nullptr);
  EXPECT_TRUE(host.window("main")->is_visible());

  auto* wheel = host.window("wheel");
  host.close_requested("wheel");
  // No Unfocused here, as "wheel" never had the focus when the request hid it.
  EXPECT_EQ(take(), (std::vector<Recorded>{{K::CloseRequested, "wheel"}, {K::Destroyed, "wheel"}}));
  EXPECT_EQ(host.window("wheel"), nullptr);
  // The old handle stays valid and refuses work.
  EXPECT_FALSE(wheel->show());
  EXPECT_FALSE(wheel->is_visible());
}

TEST_F(HeadlessHostTest, DeliveredEventsReachTheSink) {
  WindowEvent drop{K::DragDrop, "gallery"};
  drop.paths = {"/tmp/a.png"};
  drop.position = {5, 6};
  std::vector<std::filesystem::path> got;
  // Replaces the fixture's sink, so `events` records nothing in this test.
  host.set_event_sink([&](WindowEvent& ev) { got = ev.paths; });
  host.deliver(drop);
  EXPECT_TRUE(got.empty()) << "delivery waits for the main loop";
  // One delivery is exactly one queued task.
  EXPECT_EQ(host.run_pending(), 1u);
  EXPECT_EQ(got, drop.paths);
}

TEST(HeadlessHost, PostedWorkRunsOnTheLoopThreadUntilQuit) {
  HeadlessHost host;
  std::thread::id loop_id, ran_on;
  int code = -1;
  std::thread loop([&] {
    loop_id = std::this_thread::get_id();
    code = host.run_loop();
  });
  std::vector<int> order;
  // Posted from several threads; each posts in order.
  std::thread poster([&] {
    // `i` is captured by value because the task may run after the loop variable has moved on.
    // Tasks run first in, first out, which gives 0, 1, 2.
    for (int i = 0; i < 3; ++i) host.post_main([&, i] { order.push_back(i); });
    host.post_main([&] {
      ran_on = std::this_thread::get_id();
      // quit() from inside a task works because the loop runs tasks without holding its lock.
      // Being posted last, it can't cut off the three before it.
      host.quit(7);
    });
  });
  poster.join();
  // Joining also makes code, ran_on, loop_id and order, written on the loop thread, readable here
  // without a lock.
  loop.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(ran_on, loop_id);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(HeadlessHost, QuitBeforeTheLoopReturnsAtOnce) {
  HeadlessHost host;
  // The quit flag stays set until a loop consumes it, so the loop returns without waiting.
  host.quit(3);
  EXPECT_EQ(host.run_loop(), 3);
}

TEST(HeadlessHost, SnapshotsOfCursorAndMonitors) {
  HeadlessHost host;
  host.set_cursor({50, 60});
  EXPECT_EQ(host.cursor(), (Point{50, 60}));
  // (1919, 1079) is the last point inside the default monitor; x = 1920 is already past it.
  ASSERT_TRUE(host.monitor_at({1919, 1079}));
  EXPECT_EQ(host.monitor_at({1919, 1079})->size, (Size{1920, 1080}));
  EXPECT_FALSE(host.monitor_at({1920, 0}));
  Monitor right;
  right.position = {1920, 0};
  right.size = {2560, 1440};
  right.scale_factor = 1.5;
  // The list is replaced, not extended, so the first monitor is given again. x = 2000 lies in the
  // second, which spans 1920 up to but not including 4480.
  host.set_monitors({Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}, right});
  ASSERT_TRUE(host.monitor_at({2000, 10}));
  EXPECT_EQ(host.monitor_at({2000, 10})->scale_factor, 1.5);
}

}  // namespace
}  // namespace ostl::shell
