#include "wheel/wheel.hpp"

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/settings.hpp"
#include "common/testing.hpp"
#include "platform/file_manager.hpp"
#include "platform/services.hpp"
#include "platform/testing.hpp"
#include "runner/runner.hpp"
#include "runner/tool_tree.hpp"
#include "shell/headless/headless_host.hpp"
#include "shell/page_server.hpp"
#include "wheel/dragwatch.hpp"
#include "wheel/geometry.hpp"
#include "wheel/plan.hpp"
#include "wheel/test_support.hpp"
#include "wheel/preview.hpp"
#include "wheel/threads.hpp"

namespace ostl::wheel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::WheelApp;

struct Events {
  shell::EventHub& hub;
  std::uint64_t id;
  Events(shell::App& app, const std::string& label) : hub(app.event_hub()), id(hub.subscribe(label)) {}
  ~Events() { hub.unsubscribe(id); }
  // The next event as (name, payload); empty name when none came within `ms`.
  std::pair<std::string, Json> next(int ms = 5000) {
    const std::string chunk = hub.next(id, ms);
    if (chunk.empty()) return {};
    const auto name_at = chunk.find("event: ") + 7;
    const auto data_at = chunk.find("data: ");
    std::string name = chunk.substr(name_at, chunk.find('\n', name_at) - name_at);
    std::string data = chunk.substr(data_at + 6, chunk.find('\n', data_at) - data_at - 6);
    return {name, Json::parse(data)};
  }
};

std::vector<const runner::ToolNode*> groups_for(std::vector<fs::path> paths) {
  return wheel_menu_for_files(paths)->groups;
}

// A wheel stored as show_wheel stores it, centred at `centre`.
OpenWheel open_wheel_at(shell::Point centre, std::vector<fs::path> paths, bool drag, double scale = 1) {
  OpenWheel w;
  w.groups = groups_for(paths);
  w.slices = layout_wheel(w.groups);
  w.paths = std::move(paths);
  w.centre_x = centre.x;
  w.centre_y = centre.y;
  w.scale = scale;
  w.drag = drag;
  return w;
}

// Waits (up to 10 s) until a wheel is open.
void wait_for_open(WheelApp& a) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!a.state().open && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(a.state().open);
}

void put_wheel(WheelApp& a, OpenWheel w) {
  a.app().states().get<WheelState>().with([&](WheelState& s) { s.open = std::move(w); });
}

// Runs whose start the test sees: "vid:trim" goes to open_trim on the calling thread.
struct TrimRecorder {
  std::mutex mu;
  std::vector<std::vector<fs::path>> runs;
  // Records the trims of `app`'s runs.
  void hear(shell::App& app) {
    runner::RunServices s;
    s.open_trim = [this](shell::App&, std::span<const fs::path> paths) {
      std::lock_guard g(mu);
      runs.emplace_back(paths.begin(), paths.end());
    };
    runner::engines(app).with([&](runner::Engines& e) { e.add_services(std::move(s)); });
  }
};

// The slice path of Trim under Video for a video selection (Video is group 0).
SlicePath trim_path(const std::vector<const runner::ToolNode*>& groups) {
  for (std::uint32_t j = 0; j < groups[0]->children.size(); ++j) {
    if (groups[0]->children[j].id == "vid:trim") return {0, j};
  }
  throw std::runtime_error("no trim");
}
const WheelSlice& slice_of(const OpenWheel& w, const SlicePath& p) {
  for (const WheelSlice& s : w.slices) {
    if (s.path == p) return s;
  }
  throw std::runtime_error("no slice");
}
shell::Point point_at(shell::Point centre, double r, double angle, double scale = 1) {
  const double rad = angle * std::numbers::pi / 180.0;
  return {centre.x + r * scale * std::sin(rad), centre.y - r * scale * std::cos(rad)};
}

TEST(WheelShow, SendsTheWheelThenShowsTheWindowAtThePointer) {
  WheelApp a;
  Events wheel(a.app(), "wheel");
  Events main(a.app(), "main");
  a.host->set_monitors({shell::Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}});
  a.host->set_cursor({1820, 500});
  auto plan = wheel_menu_for_files(std::vector<fs::path>{"/nowhere/a.mp4"});
  show_wheel(a.app(), false, plan->paths, plan->groups, plan->title);

  auto [name, open] = wheel.next();
  ASSERT_EQ(name, "wheel-open");
  EXPECT_EQ(open["title"], "1 video");
  EXPECT_EQ(open["radii"].dump(), R"({"dead":46.0,"rings":[[50.0,124.0],[130.0,206.0],[212.0,288.0]]})");
  EXPECT_EQ(open["side"], "left");
  EXPECT_EQ(open["slices"][0].dump(), R"({"path":[0],"label":"Video","hint":"movies","leaf":false,"angle":0.0,"span":120.0})");
  auto [preview, card] = wheel.next();
  EXPECT_EQ(preview, "wheel-preview");
  EXPECT_TRUE(card.is_null());
  EXPECT_EQ(main.next().first, "key-used");

  const WheelState s = a.state();
  ASSERT_TRUE(s.open);
  EXPECT_DOUBLE_EQ(s.open->centre_x, 1616);  // kept 304 from the work area's right edge
  EXPECT_FALSE(s.open->drag);
  shell::Window* w = a.app().window("wheel");
  EXPECT_TRUE(w->is_visible());
  EXPECT_EQ(w->position(), (shell::Point{1616 - 620, 500 - 320}));
  // The before card of the first file (missing: 0 bytes) follows.
  auto [before, first] = wheel.next();
  EXPECT_EQ(before, "wheel-preview");
  EXPECT_EQ(first["before"]["detail"], "0 bytes · MP4");
  EXPECT_EQ(first["more"], 0);
}

using platform::testing::LocatedPointer;

TEST(WheelShow, OpensWhereTheDesktopLocatesThePointerAndHitTestsThere) {
  WheelApp a;
  a.host->set_monitors({shell::Monitor{{0, 0}, {1280, 800}, {0, 0}, {1280, 800}, 1.0}});
  a.host->set_cursor({960, 600});  // the display's last reading, far from the pointer
  auto pointer = std::make_unique<LocatedPointer>(platform::ScreenPoint{600, 420});
  LocatedPointer& told = *pointer;
  a.t.app->platform().pointer = std::move(pointer);
  show_wheel(a.app(), false, {"/x/a.png", "/x/b.png"}, groups_for({"/x/a.png", "/x/b.png"}), "2 images");
  EXPECT_EQ(told.located, 1);
  ASSERT_TRUE(a.state().open);
  EXPECT_DOUBLE_EQ(a.state().open->centre_x, 600);
  EXPECT_DOUBLE_EQ(a.state().open->centre_y, 420);
  EXPECT_EQ(a.app().window("wheel")->position(), (shell::Point{600 - 620, 420 - 320}));
  // The hover reads the located pointer too: in the dead zone, nothing is hovered.
  auto w = a.t.app->states().get<WheelState>().lock();
  EXPECT_TRUE(hovered_path(a.app(), *w->open).empty());
}

TEST(WheelShow, WithoutALocatedPointerTheDisplaysReadingHolds) {
  WheelApp a;
  a.host->set_monitors({shell::Monitor{{0, 0}, {1280, 800}, {0, 0}, {1280, 800}, 1.0}});
  a.host->set_cursor({640, 400});
  a.t.app->platform().pointer = std::make_unique<LocatedPointer>(std::nullopt);
  show_wheel(a.app(), false, {"/x/a.png"}, groups_for({"/x/a.png"}), "1 image");
  ASSERT_TRUE(a.state().open);
  EXPECT_DOUBLE_EQ(a.state().open->centre_x, 640);
  EXPECT_DOUBLE_EQ(a.state().open->centre_y, 400);
}

// The window is cut to what the page says it has drawn of the open wheel: the wheel at rest
// until it says; nothing changes once the wheel is gone.
TEST(WheelShow, TheWindowIsCutToTheLooksThePageTells) {
  WheelApp a;
  show_wheel(a.app(), false, {"/x/a.png", "/x/b.png"}, groups_for({"/x/a.png", "/x/b.png"}), "2 images");
  ASSERT_TRUE(a.state().open);
  const std::vector<WheelSlice> slices = a.state().open->slices;
  shell::Window& window = *a.app().window("wheel");
  const shell::Size size = window.size();
  const double scale = window.scale_factor();
  auto region = [&](std::vector<WheelLook> looks) { return wheel_drawn_region(slices, looks, size, scale); };
  EXPECT_EQ(window.drawn_region(), region({{}}));
  const WheelLook lit{{1}, shell::Rect{932, 150.5, 270, 300}};
  const std::vector<std::vector<WheelLook>> told{{{}, lit}, {lit}, {lit, {{1, 0}, std::nullopt}}, {{}}};
  for (const auto& looks : told) {
    wheel_drawn(a.app(), looks);
    EXPECT_EQ(window.drawn_region(), region(looks)) << looks.size() << " looks";
  }
  ASSERT_TRUE(close_wheel(a.app()));
  wheel_drawn(a.app(), {lit});
  EXPECT_EQ(window.drawn_region(), region({{}}));
}

TEST(WheelShow, ASecondShowReplacesTheFirstAndNoWindowShowsNothing) {
  WheelApp a;
  show_wheel(a.app(), true, {"/x/a.png"}, groups_for({"/x/a.png"}), "1 image");
  show_wheel(a.app(), true, {"/x/b.pdf"}, groups_for({"/x/b.pdf"}), "1 PDF");
  EXPECT_EQ(a.state().open->paths, (std::vector<fs::path>{"/x/b.pdf"}));
  a.app().window("wheel")->close();
  WheelApp b;
  b.t.app->window("wheel")->close();
  show_wheel(b.app(), false, {"/x/a.png"}, groups_for({"/x/a.png"}), "1 image");
  EXPECT_FALSE(b.state().open);
}

// Where the desktop gives the wheel's window no keyboard, Escape is the desktop's key while a
// wheel its key opened shows, and is let go after; a drag's wheel (no keyboard needed) and a
// user's own shortcut on Escape are left alone.
TEST(WheelCloseKey, HeldWithTheDesktopOnlyWhileAKeyWheelShows) {
  struct Case {
    const char* what;
    bool keyless;
    bool drag;
    bool users_own;
    bool held_while_open;
  };
  const Case cases[] = {
      {"keyless desktop, key wheel", true, false, false, true},
      {"keyless desktop, drag wheel", true, true, false, false},
      {"keyless desktop, the user's Escape shortcut", true, false, true, false},
      {"a desktop that gives the keyboard", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WheelApp a;
    auto& hotkeys = *a.app().platform().hotkeys;
    const platform::Hotkey escape = *platform::parse_hotkey(kCloseKey);
    {
      std::lock_guard g(a.t.desktop->mu);
      a.t.desktop->placed_windows_keyless = c.keyless;
    }
    if (c.users_own) {
      ASSERT_TRUE(hotkeys.register_key(escape, platform::KeyPurpose{"shortcut-esc", "Mine", {}}));
    }
    show_wheel(a.app(), c.drag, {"/x/a.png"}, groups_for({"/x/a.png"}), "1 image");
    if (c.held_while_open) {
      // (the wheel's hover thread runs while it is open: the key's change is waited for)
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!a.state().close_key_held && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      EXPECT_TRUE(a.state().close_key_held);
      EXPECT_TRUE(hotkeys.is_registered(escape));
      std::lock_guard g(a.t.desktop->mu);
      EXPECT_EQ(a.t.desktop->hotkey_purposes["Escape"].id, "close-wheel");
    }
    EXPECT_TRUE(close_wheel(a.app()));
    wait_wheel_threads(a.app());
    EXPECT_FALSE(a.state().close_key_held);
    std::vector<std::string> calls;
    {
      std::lock_guard g(a.t.desktop->mu);
      for (const auto& call : a.t.desktop->hotkey_calls) {
        if (call.ends_with(":Escape")) calls.push_back(call);
      }
    }
    std::vector<std::string> expected;
    if (c.users_own) expected.push_back("register:Escape");
    if (c.held_while_open) expected = {"register:Escape", "unregister:Escape"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(hotkeys.is_registered(escape), c.users_own);
  }
}

// A close that comes while the key is still being registered still lets it go.
TEST(WheelCloseKey, AQuickCloseLeavesNoKeyBehind) {
  WheelApp a;
  {
    std::lock_guard g(a.t.desktop->mu);
    a.t.desktop->placed_windows_keyless = true;
  }
  for (int i = 0; i < 20; ++i) {
    show_wheel(a.app(), false, {"/x/a.png"}, groups_for({"/x/a.png"}), "1 image");
    close_wheel(a.app());
  }
  wait_wheel_threads(a.app());
  EXPECT_FALSE(a.app().platform().hotkeys->is_registered(*platform::parse_hotkey(kCloseKey)));
  EXPECT_FALSE(a.state().close_key_held);
}

TEST(WheelClick, OutcomeByHoveredSliceAndDistance) {
  TrimRecorder trims;
  const shell::Point centre{800, 500};
  struct Case {
    const char* what;
    double r;
    bool on_trim;  // else the Video group's own angle, on ring 1
    double scale;
    ClickOutcome outcome;
  };
  const Case cases[] = {
      {"dead zone", 30, false, 1, ClickOutcome::Closed},
      {"group on ring 1", 80, false, 1, ClickOutcome::StayedOpen},
      {"action at 294", 294, true, 1, ClickOutcome::Ran},
      {"action at 294.5", 294.5, true, 1, ClickOutcome::Closed},
      {"action at 294 logical, scale 2", 294, true, 2, ClickOutcome::Ran},
      {"action on ring 2", 160, true, 1.25, ClickOutcome::Ran},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WheelApp a;
    trims.hear(a.app());
    OpenWheel w = open_wheel_at(centre, {"/v/clip.mp4"}, false, c.scale);
    const SlicePath trim = trim_path(w.groups);
    const double angle = c.on_trim ? slice_of(w, trim).angle : 0;
    if (c.on_trim) w.hovered = {trim[0]};
    put_wheel(a, std::move(w));
    a.host->set_cursor(point_at(centre, c.r, angle, c.scale));
    const std::size_t before = trims.runs.size();
    EXPECT_EQ(wheel_click(a.app()), c.outcome);
    EXPECT_EQ(a.state().open.has_value(), c.outcome == ClickOutcome::StayedOpen);
    EXPECT_EQ(trims.runs.size(), before + (c.outcome == ClickOutcome::Ran ? 1 : 0));
  }
  WheelApp none;
  EXPECT_EQ(wheel_click(none.app()), ClickOutcome::NoWheel);
  EXPECT_FALSE(close_wheel(none.app()));
}

// A click, a cancel and the wheel key race for one wheel: exactly one of them ends it.
TEST(WheelEndings, ExactlyOneOfRacingEndingsActs) {
  WheelApp a;
  const shell::Point centre{800, 500};
  a.host->set_cursor(centre);  // dead zone: a click closes
  int clicks = 0, cancels = 0, keys = 0;
  for (int round = 0; round < 1000; ++round) {
    put_wheel(a, open_wheel_at(centre, {"/v/a.txt"}, false));
    std::barrier start(3);
    std::atomic<int> endings{0};
    std::thread click([&] {
      start.arrive_and_wait();
      if (wheel_click(a.app()) == ClickOutcome::Closed) {
        ++endings;
        ++clicks;
      }
    });
    std::thread cancel([&] {
      start.arrive_and_wait();
      if (close_wheel(a.app())) {
        ++endings;
        ++cancels;
      }
    });
    std::thread key([&] {
      start.arrive_and_wait();
      if (wheel_key_pressed(a.app())) {
        ++endings;
        ++keys;
      }
      wheel_key_released(a.app());
    });
    click.join();
    cancel.join();
    key.join();
    // A key press that found no wheel started an opening; the sim file manager has no selection.
    wait_wheel_threads(a.app());
    ASSERT_EQ(endings.load(), 1) << "round " << round;
    ASSERT_FALSE(a.state().open);
    a.app().states().get<WheelState>().with([](WheelState& w) { w.key_held = false; });
  }
  EXPECT_EQ(clicks + cancels + keys, 1000);
}

// A selection the wheel can't be opened on (the pointer unreadable, as where the desktop keeps it
// from the program): the user is told instead of hearing nothing.
TEST(WheelKey, AKeyThatOpensNoWheelAlwaysSaysSo) {
  WheelApp a;
  {
    std::lock_guard g(a.t.desktop->mu);
    a.t.desktop->file_manager_selection = {"/p/a.png"};
  }
  a.host->set_cursor_unreadable();
  EXPECT_FALSE(wheel_key_pressed(a.app()));
  wait_wheel_threads(a.app());
  EXPECT_FALSE(a.state().open);
  EXPECT_FALSE(a.state().key_held);
  std::lock_guard g(a.t.desktop->mu);
  ASSERT_EQ(a.t.desktop->notifications.size(), 1u);
  EXPECT_EQ(a.t.desktop->notifications[0].second, "Select some files in your file manager first, then hold Alt+Q.");
}

TEST(WheelKey, PressOpensOrClosesAndRepeatsDoNothing) {
  WheelApp a;
  // No selection: the opening notifies and lets the key go.
  EXPECT_FALSE(wheel_key_pressed(a.app()));
  wait_wheel_threads(a.app());
  {
    std::lock_guard g(a.t.desktop->mu);
    ASSERT_EQ(a.t.desktop->notifications.size(), 1u);
    EXPECT_EQ(a.t.desktop->notifications[0].second, "Select some files in your file manager first, then hold Alt+Q.");
  }
  EXPECT_FALSE(a.state().key_held);
  // A selection: the wheel opens; a second press before the release does nothing.
  {
    std::lock_guard g(a.t.desktop->mu);
    a.t.desktop->file_manager_selection = {"/p/a.png", "/p/b.png"};
  }
  EXPECT_FALSE(wheel_key_pressed(a.app()));
  wait_for_open(a);
  EXPECT_FALSE(wheel_key_pressed(a.app()));
  EXPECT_TRUE(a.state().open);
  wheel_key_released(a.app());
  EXPECT_FALSE(a.state().key_held);
  // The next press closes it and opens nothing.
  EXPECT_TRUE(wheel_key_pressed(a.app()));
  wait_wheel_threads(a.app());
  EXPECT_FALSE(a.state().open);
  EXPECT_FALSE(a.app().window("wheel")->is_visible());
}

TEST(WheelDrop, OnlyADragWheelTakesDropsAndRunsOnTheDroppedFiles) {
  TrimRecorder trims;
  WheelApp a;
  trims.hear(a.app());
  shell::Window* window = a.app().window("wheel");
  const shell::Size size = window->size();
  const shell::Point middle{size.width / 2, size.height / 2};
  OpenWheel w = open_wheel_at({800, 500}, {"/v/selected.mp4"}, false);
  const SlicePath trim = trim_path(w.groups);
  const double angle = slice_of(w, trim).angle;
  put_wheel(a, w);
  const shell::Point on_trim = point_at(middle, 160, angle);
  drop_on_wheel(a.app(), {"/d/dropped.mp4"}, on_trim.x, on_trim.y);
  EXPECT_TRUE(a.state().open) << "a keyboard-mode wheel ignores drops";

  w.drag = true;
  w.hovered = {trim[0]};
  put_wheel(a, w);
  drop_on_wheel(a.app(), {"/d/dropped.mp4"}, middle.x, middle.y);  // dead zone
  EXPECT_FALSE(a.state().open);
  EXPECT_TRUE(trims.runs.empty());

  put_wheel(a, w);
  drop_on_wheel(a.app(), {"/d/dropped.mp4"}, on_trim.x, on_trim.y);
  EXPECT_FALSE(a.state().open);
  ASSERT_EQ(trims.runs.size(), 1u);
  EXPECT_EQ(trims.runs[0], (std::vector<fs::path>{"/d/dropped.mp4"}));
  // The delayed close after the release then finds nothing; a keyboard wheel is left alone.
  put_wheel(a, open_wheel_at({800, 500}, {"/v/a.txt"}, false));
  hide_wheel_after_drop(a.app());
  EXPECT_TRUE(a.state().open);
  put_wheel(a, open_wheel_at({800, 500}, {"/v/a.txt"}, true));
  hide_wheel_after_drop(a.app());
  EXPECT_FALSE(a.state().open);
}

TEST(WheelHover, ReportsChangesOnlyAndADragWheelClosesFarAway) {
  WheelApp a;
  Events wheel(a.app(), "wheel");
  const shell::Point centre{800, 500};
  a.host->set_cursor(centre);
  put_wheel(a, open_wheel_at(centre, {"/v/a.txt"}, true));
  start_wheel_thread(a.app(), "hover", [&a] { wheel_hover_loop(a.app()); });
  auto [name, first] = wheel.next();
  EXPECT_EQ(name, "wheel-hover");
  EXPECT_EQ(first.dump(), R"({"path":[]})");
  // Actions [0] at 0 for a text file? Document, Actions, Organize: Actions is group 1 at 120.
  a.host->set_cursor(point_at(centre, 80, 120));
  EXPECT_EQ(wheel.next().second.dump(), R"({"path":[1]})");
  a.host->set_cursor(point_at(centre, 160, 350));
  EXPECT_EQ(wheel.next().second.dump(), R"({"path":[1,0]})");
  a.host->set_cursor(point_at(centre, 318, 0));
  // Still open at 318: the path does not change, so nothing is sent; at 318.5 it closes.
  EXPECT_EQ(wheel.next(100).first, "");
  EXPECT_TRUE(a.state().open);
  a.host->set_cursor(point_at(centre, 318.5, 0));
  wait_wheel_threads(a.app());
  EXPECT_FALSE(a.state().open);
  EXPECT_FALSE(a.app().window("wheel")->is_visible());
  EXPECT_EQ(wheel.next(50).first, "");
}

// A pointer that can't be read is not a pointer at (0, 0): the hovered slice stays, a click
// counts as near, a drag wheel stays open and no wheel opens.
TEST(WheelPointer, AnUnreadablePointerKeepsWhatWasKnown) {
  TrimRecorder trims;
  const shell::Point centre{800, 500};
  {
    WheelApp a;
    trims.hear(a.app());
    OpenWheel w = open_wheel_at(centre, {"/v/clip.mp4"}, false);
    const SlicePath trim = trim_path(w.groups);
    w.hovered = trim;
    put_wheel(a, std::move(w));
    a.host->set_cursor_unreadable();
    a.app().states().get<WheelState>().with([&](WheelState& s) {
      EXPECT_EQ(hovered_path(a.app(), *s.open), trim);
    });
    const std::size_t before = trims.runs.size();
    EXPECT_EQ(wheel_click(a.app()), ClickOutcome::Ran);
    EXPECT_EQ(trims.runs.size(), before + 1);
  }
  {
    WheelApp a;
    Events wheel(a.app(), "wheel");
    a.host->set_cursor_unreadable();
    put_wheel(a, open_wheel_at(centre, {"/v/a.txt"}, true));
    start_wheel_thread(a.app(), "hover", [&a] { wheel_hover_loop(a.app()); });
    EXPECT_EQ(wheel.next().second.dump(), R"({"path":[]})");
    EXPECT_EQ(wheel.next(200).first, "");
    EXPECT_TRUE(a.state().open);
  }
  {
    WheelApp a;
    a.host->set_cursor_unreadable();
    show_wheel(a.app(), false, {"/x/a.png"}, groups_for({"/x/a.png"}), "1 image");
    EXPECT_FALSE(a.state().open);
    EXPECT_FALSE(a.app().window("wheel")->is_visible());
  }
}

// The notice names the wheel key the user chose.
TEST(WheelKey, TheEmptySelectionNoticeNamesTheKeyInUse) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "Alt+Q"},
      {"alt+z", "Alt+Z"},
      {"ctrl+shift+q", "Ctrl+Shift+Q"},
      {"alt+Backquote", "Alt+` (left of 1)"},
  };
  for (const auto& [key, shown] : cases) {
    SCOPED_TRACE(shown);
    WheelApp a;
    if (key) {
      common::Settings settings = common::settings_default();
      settings.wheel_key = key;
      a.app().states().manage<common::Store>(common::Store{a.t.dir.path() / "settings.json", settings});
    }
    EXPECT_FALSE(wheel_key_pressed(a.app()));
    wait_wheel_threads(a.app());
    std::lock_guard g(a.t.desktop->mu);
    ASSERT_EQ(a.t.desktop->notifications.size(), 1u);
    EXPECT_EQ(a.t.desktop->notifications[0].second,
              std::string("Select some files in your file manager first, then hold ") + shown + ".");
  }
}

}  // namespace
}  // namespace ostl::wheel
