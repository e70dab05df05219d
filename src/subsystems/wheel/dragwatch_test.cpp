/*
 * Tests the drag watcher at three levels: drag_tick alone with scripted samples, open_drag_wheel
 * against a test app, and the real thread with fake pointers. Each fake pointer is owned by the
 * App, so it reports through an object shared with the test, which can still be read after the App
 * is gone. The thread tests put the App in an inner block, so that its teardown has finished
 * before they look for a leftover thread.
 */
#include "wheel/dragwatch.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing.hpp"
#include "runner/tool_tree.hpp"
#include "wheel/test_support.hpp"
#include "wheel/wheel.hpp"

namespace ostl::wheel {
namespace {

namespace fs = std::filesystem;
using testing_support::WheelApp;

TEST(DragWatch, TicksFollowThePressCtrlAndThreshold) {
  struct Tick {
    bool left, ctrl;
    int x, y;
    DragStep want;
  };
  struct Case {
    const char* what;
    bool qualifying;
    std::vector<Tick> ticks;
  };
  using S = DragStep;
  // Distance is measured from the press, not from where Ctrl went down. In the third case Ctrl is
  // held from the press at 0, so 50 pixels open nothing; letting go at 50 clears the flags, and
  // pressing again at 51 opens at once, because 51 is already past 9. Another release and press at
  // 53 opens a second time.
  const Case cases[] = {
      {"8 pixels both ways: nothing; 9 in x alone opens", true,
       {{true, false, 100, 100, S::Nothing}, {true, true, 108, 108, S::Nothing}, {true, true, 109, 100, S::Open},
        {true, true, 130, 130, S::Nothing}, {false, true, 130, 130, S::Released}}},
      {"9 in y alone", true, {{true, false, 0, 0, S::Nothing}, {true, true, 0, -9, S::Open}}},
      {"Ctrl down from the press: only a new press of Ctrl opens", true,
       {{true, true, 0, 0, S::Nothing}, {true, true, 50, 0, S::Nothing}, {true, false, 50, 0, S::Nothing},
        {true, true, 51, 0, S::Open}, {true, false, 52, 0, S::Nothing}, {true, true, 53, 0, S::Open}}},
      {"Ctrl held after an opening does not open again", true,
       {{true, false, 0, 0, S::Nothing}, {true, true, 20, 0, S::Open}, {true, true, 400, 0, S::Nothing},
        {true, true, 0, 0, S::Nothing}}},
      {"a press elsewhere: nothing, no release", false,
       {{true, false, 0, 0, S::Nothing}, {true, true, 50, 50, S::Nothing}, {false, true, 50, 50, S::Nothing}}},
      {"no press", true, {{false, true, 0, 0, S::Nothing}, {false, false, 50, 0, S::Nothing}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh watch for each case keeps flags from leaking into the next one.
    DragWatch w;
    int asked = 0;
    for (const Tick& t : c.ticks) {
      const platform::PointerSample s{t.left, t.ctrl, t.x, t.y};
      EXPECT_EQ(drag_tick(w, s, [&](int, int) { ++asked; return c.qualifying; }), t.want) << t.x << "," << t.y;
    }
    // The bound is at most one rather than exactly one because the case without a press never
    // asks.
    EXPECT_LE(asked, 1) << "the window under the pointer is read once per press";
  }
}

TEST(DragWatch, DropHereWithNothingSelectedAndNothingWhileAWheelIsOpen) {
  WheelApp a;
  open_drag_wheel(a.app());
  WheelState s = a.state();
  ASSERT_TRUE(s.open);
  EXPECT_TRUE(s.open->drag);
  EXPECT_TRUE(s.open->paths.empty());
  std::vector<std::string> labels;
  for (const runner::ToolNode* g : s.open->groups) labels.emplace_back(g->label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Convert", "Tools", "PDF", "Video", "Audio", "Document", "Office",
                                              "Actions", "Organize"}));
  // Indexes 2 and 8 are PDF and Organize in the list above; the first child of one and the last
  // child of the other are pinned.
  EXPECT_EQ(s.open->groups[2]->children.front().label, "Merge");
  EXPECT_EQ(s.open->groups[8]->children.back().label, "Unzip");
  // Already open: nothing new, even with a selection now.
  {
    // The block frees the lock before open_drag_wheel runs.
    std::lock_guard g(a.t.desktop->mu);
    a.t.desktop->file_manager_selection = {"/p/a.png"};
  }
  open_drag_wheel(a.app());
  EXPECT_TRUE(a.state().open->paths.empty());
  // Closing first is what lets the next attempt get past the early return and pick up the new
  // selection.
  close_wheel(a.app());
  open_drag_wheel(a.app());
  EXPECT_EQ(a.state().open->paths, (std::vector<fs::path>{"/p/a.png"}));
}

// A pointer that stays up with nothing pressed.
class IdlePointer final : public platform::Pointer {
 public:
  explicit IdlePointer(std::shared_ptr<std::atomic<int>> samples) : samples_(std::move(samples)) {}
  platform::PointerSample sample() override {
    // Atomic because the watcher's thread counts while the test's thread reads.
    ++*samples_;
    return {};
  }
  bool file_manager_at(int, int) override { return false; }
  void move_to(int, int) override {}

 private:
  std::shared_ptr<std::atomic<int>> samples_;
};

bool thread_named(std::string_view name) {
  // Linux lists each thread of the process here, with its name in comm. The kernel keeps 15
  // characters of a name, so the 10 of "drag-watch" fit whole.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    // A thread that ends during the scan fails the read and is passed over.
    if (std::getline(in, comm) && comm == name) return true;
  }
  return false;
}

TEST(DragWatch, TheThreadEndsWithTheApp) {
  auto samples = std::make_shared<std::atomic<int>>(0);
  {
    common::testing::TestApp t;
    // The pointer has to be in place before the watcher starts, since drag_watch_loop fetches it
    // once, at its beginning.
    t.app->platform().pointer = std::make_unique<IdlePointer>(samples);
    start_drag_watcher(*t.app);
    while (*samples < 2) std::this_thread::yield();
    EXPECT_TRUE(thread_named("drag-watch"));
  }
  EXPECT_FALSE(thread_named("drag-watch")) << "the watcher outlived the App";
}

// A pointer that tells presses: the watcher sleeps in wait_for_press until the test presses.
class PressPointer final : public platform::Pointer {
 public:
  // State common to the test and the watcher's thread; mu guards every field, and cv signals
  // changes in both directions.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    int presses = 0;   // made by the test
    int taken = 0;     // woken on by the watcher
    int waits = 0;     // calls of wait_for_press
    int samples = 0;
    bool stopped = false;
  };
  explicit PressPointer(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  platform::PointerSample sample() override {
    std::lock_guard g(s_->mu);
    ++s_->samples;
    s_->cv.notify_all();
    return {};  // the button already up again: a click, no drag
  }
  bool file_manager_at(int, int) override { return false; }
  void move_to(int, int) override {}
  bool wait_for_press() override {
    std::unique_lock g(s_->mu);
    ++s_->waits;
    s_->cv.notify_all();
    // Comparing counts means a press made before the watcher gets here is not lost: with presses 1
    // and taken 0 the wait returns at once.
    s_->cv.wait(g, [&] { return s_->stopped || s_->taken < s_->presses; });
    // A stop wins over a pending press. False sends drag_watch_loop to its timed wait, where the
    // stop can end it.
    if (s_->stopped) return false;
    ++s_->taken;
    return true;
  }
  void stop_waiting() override {
    // Setting the flag under the mutex keeps the wakeup from falling between the watcher's check
    // of the condition and its sleep.
    std::lock_guard g(s_->mu);
    s_->stopped = true;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<Shared> s_;
};

TEST(DragWatch, BetweenPressesTheWatcherSleepsOnThePointer) {
  auto s = std::make_shared<PressPointer::Shared>();
  {
    common::testing::TestApp t;
    t.app->platform().pointer = std::make_unique<PressPointer>(s);
    start_drag_watcher(*t.app);
    // Declared after t, so it is released before the App is torn down; stop_waiting needs this
    // same mutex and would block if it were still held.
    std::unique_lock g(s->mu);
    s->cv.wait(g, [&] { return s->waits == 1; });
    EXPECT_EQ(s->samples, 0) << "nothing pressed yet, nothing read";
    for (int press = 1; press <= 2; ++press) {
      ++s->presses;
      s->cv.notify_all();
      // One reading per press, then back to sleep.
      s->cv.wait(g, [&] { return s->waits == press + 1; });
      // The loop samples between two waits, so once waits reaches press + 1 the reading for this
      // press is done: after the first press, waits is 2 and samples is 1.
      EXPECT_EQ(s->samples, press);
    }
  }
  // The App's end woke the watcher from its wait and joined it.
  EXPECT_TRUE(s->stopped);
  EXPECT_FALSE(thread_named("drag-watch")) << "the watcher outlived the App";
}

}  // namespace
}  // namespace ostl::wheel
