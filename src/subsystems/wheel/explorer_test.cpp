/*
 * Checks the ring's naming and geometry helpers with plain tables, then runs the whole highlight
 * on a headless app. Time is a fake clock: the code under test sleeps on wheel threads while the
 * test thread advances the clock and runs the main thread's queue, so a wait ends only while some
 * test code is driving. A scripted file manager decides when the folder is shown and which box is
 * told, and a subscription to the event hub stands in for the flash page. Each test reads the
 * results from the window, the recorded calls and the ring counter.
 */
#include "wheel/explorer.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/context.hpp"
#include "common/testing.hpp"
#include "core/clock.hpp"
#include "core/paths.hpp"
#include "shell/page_server.hpp"
#include "shell/headless/headless_host.hpp"
#include "wheel/threads.hpp"

namespace ostl::wheel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ScreenBox;

TEST(FlashHelpers, NameStem) {
  // Only the last dot counts, so "archive.tar.gz" keeps ".tar" and ".a.b" keeps ".a"; a dot at the
  // very start cuts nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report"},   {"archive.tar.gz", "archive.tar"}, {"README", "README"}, {".profile", ".profile"},
      {"..", ".."},               {"notes.", "notes"},               {".a.b", ".a"},       {"", ""},
      {"ünïcode.PNG", "ünïcode"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(name_stem(name), stem) << name;
}

TEST(FlashHelpers, MarginFollowsTheScale) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // 14 × 1.25 = 17.5 rounds to 18 and -17.5 to -18, away from zero; 1e12 and infinity stop at the
  // largest 32-bit value.
  const std::pair<std::optional<double>, std::int32_t> cases[] = {
      {1.0, 14}, {1.5, 21}, {1.25, 18}, {2.0, 28}, {0.0, 0}, {-1.25, -18},
      {std::nan(""), 0}, {1e12, kMax}, {std::numeric_limits<double>::infinity(), kMax}, {std::nullopt, 14},
  };
  for (const auto& [scale, margin] : cases) EXPECT_EQ(flash_margin(scale), margin) << scale.value_or(-999);
}

// Without a compositor the ring's window is its band alone: the entry inside shows through.
TEST(FlashHelpers, RingRegionIsTheBand) {
  // Half-open like the runs themselves: a rectangle's left and top edges belong to it, its right
  // and bottom edges do not.
  auto covers = [](const std::vector<shell::Rect>& region, double x, double y) {
    for (const shell::Rect& r : region) {
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
  };
  for (double scale : {1.0, 1.5}) {
    // The size grows with the scale, so the logical window is 116 × 93 in both rounds and the same
    // logical points can be probed.
    const shell::Size size{116 * scale, 93 * scale};
    const auto band = ring_drawn_region(size, scale);
    EXPECT_TRUE(covers(band, 10 * scale, 40 * scale)) << "the ring's left side";
    EXPECT_TRUE(covers(band, 58 * scale, 10 * scale)) << "its top";
    EXPECT_TRUE(covers(band, 58 * scale, 83 * scale)) << "its bottom";
    EXPECT_FALSE(covers(band, 58 * scale, 46 * scale)) << "the entry inside";
    // Row 14 has its centre at 14.5, past the band's inner edge at 12.5.
    EXPECT_FALSE(covers(band, 58 * scale, 14 * scale)) << "the faint fill inside the border";
    EXPECT_FALSE(covers(band, 58 * scale, 5 * scale)) << "the soft glow outside";
    EXPECT_FALSE(covers(band, 1 * scale, 1 * scale)) << "the window's corner";
    // The outer corner's arc is centred at (19, 19) with radius 12. Pixel (8, 8) has its centre
    // 10.5 away on both axes, about 14.8 in all, so it is out.
    EXPECT_FALSE(covers(band, 8 * scale, 8 * scale)) << "outside the ring's rounded corner";
    // Pixel (12, 12) is about 9.2 from the same centre: within the outer radius of 12 but beyond
    // the inner one of 6.5, so it is in the band.
    EXPECT_TRUE(covers(band, 12 * scale, 12 * scale)) << "in its rounded corner";
  }
  // A window too small for a band is left whole.
  EXPECT_EQ(ring_drawn_region({20, 20}, 1), (std::vector<shell::Rect>{{0, 0, 20, 20}}));
}

TEST(FlashHelpers, RingSurroundsTheEntry) {
  struct Case {
    ScreenBox box;
    std::int32_t margin;
    RingPlace place;
  };
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
  // The second row's width is 10 + 2 × 21 = 52. The last row's width is 4294967295 before the
  // margins, which a 32-bit subtraction could not hold but a double holds exactly.
  const Case cases[] = {
      {{100, 200, 188, 265}, 14, {{86, 186}, {116, 93}}},
      {{0, 0, 10, 10}, 21, {{-21, -21}, {52, 52}}},
      // At the ends of the 32-bit range nothing wraps round.
      {{kMin, kMin, kMax, kMax}, 14, {{double(kMin) - 14, double(kMin) - 14}, {double(kMax) - kMin + 28, double(kMax) - kMin + 28}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ring_place(c.box, c.margin), c.place) << c.box.left;
}

// A file manager whose windows show the folder from a given attempt on, and that tells one
// entry's box; it notes every call with the fake time it came at.
class ScriptedFileManager final : public platform::FileManager {
 public:
  // `shown_from` counts attempts from 1, and 0 means that no attempt ever succeeds. The clock is
  // kept by reference and must outlive this object.
  ScriptedFileManager(core::Clock& clock, int shown_from, std::optional<ScreenBox> box)
      : clock_(clock), shown_from_(shown_from), box_(box) {}
  std::vector<fs::path> selection() override { return {}; }
  bool select_in_folder(const fs::path& folder, const std::vector<fs::path>& files) override {
    // Calls arrive on a wheel thread while the test thread may be reading the records, so both
    // sides take `mu`.
    std::lock_guard g(mu);
    select_at.push_back(clock_.now_unix_ms());
    selected_folder = folder;
    selected = files;
    // This call is already recorded, so the size is its attempt number: with 3, the first two
    // calls fail and the third succeeds.
    return shown_from_ > 0 && static_cast<int>(select_at.size()) >= shown_from_;
  }
  std::optional<ScreenBox> entry_box(const fs::path& folder, const std::string& name, const std::string& stem) override {
    std::lock_guard g(mu);
    // Folder, name and stem go into one string, so a single comparison checks all three arguments.
    asked.push_back(core::path_to_utf8(folder) + "|" + name + "|" + stem);
    return box_;
  }

  std::mutex mu;
  std::vector<std::int64_t> select_at;
  fs::path selected_folder;
  std::vector<fs::path> selected;
  std::vector<std::string> asked;

 private:
  core::Clock& clock_;
  int shown_from_;
  std::optional<ScreenBox> box_;
};

// An App on the headless host and a fake clock that the test drives.
struct FlashApp {
  // The order of these members matters: the app is built from the directory, desktop and clock
  // above it, and is destroyed before them.
  common::testing::TempDir dir;
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  std::unique_ptr<shell::App> app = common::testing::make_sim_app(desktop, dir.path(), clock);
  // A cast to a reference throws when the host is of another type, so a wrong setup fails here at
  // once.
  shell::HeadlessHost& host = dynamic_cast<shell::HeadlessHost&>(app->host());
  std::int64_t start_ms = clock->now_unix_ms();

  ~FlashApp() {
    std::atomic<bool> done = false;
    // The hide thread may still be sleeping on the fake clock. Waiting for it on this thread would
    // stop the clock and never end, so a helper waits while this thread drives. The members are
    // destroyed only after this body.
    std::thread waiter([&] {
      wait_wheel_threads(*app);
      done = true;
    });
    (void)drive([&] { return done.load(); });
    waiter.join();
  }
  ScriptedFileManager& script(int shown_from, std::optional<ScreenBox> box) {
    auto fm = std::make_unique<ScriptedFileManager>(*clock, shown_from, box);
    // Taken before the move, as `fm` is empty afterwards. The reference lasts until another call
    // replaces the app's file manager.
    ScriptedFileManager& ref = *fm;
    app->platform().file_manager = std::move(fm);
    return ref;
  }
  // Moves the fake clock on in 10 ms steps and runs the main thread's work until `done` holds;
  // false when 60 s of fake time (or 20 s of real time) pass first.
  template <class F>
  bool drive(F done) {
    const auto real_end = std::chrono::steady_clock::now() + 20s;
    // 6000 steps of 10 ms make the 60 s of fake time.
    for (int step = 0; step < 6000 && std::chrono::steady_clock::now() < real_end; ++step) {
      // Builds the flash window when a highlight has asked for it; without this the wheel thread
      // would wait in vain for the main thread.
      host.run_pending();
      // Looked at before the clock moves, so a condition that already holds costs no fake time.
      if (done()) return true;
      clock->advance(10ms);
      // A short real pause lets the wheel threads wake and act on the new time before the next
      // step.
      std::this_thread::sleep_for(200us);
    }
    return done();
  }
  // Runs the highlight to its end.
  void highlight(std::string name, fs::path folder, std::vector<fs::path> files) {
    // Done means that `flash_in_explorer` has returned; the hide thread it started may still be
    // waiting, with the ring on show.
    std::atomic<bool> done = false;
    start_wheel_thread(*app, "flash", [&] {
      flash_in_explorer(*app, name, folder, files);
      done = true;
    });
    // A failed ASSERT leaves only this function, and the calling test goes on.
    ASSERT_TRUE(drive([&] { return done.load(); }));
  }
};

// The events sent to one window, as (name, payload) pairs.
struct Events {
  shell::EventHub& hub;
  std::uint64_t id;
  // Subscribing opens the stream that `flash_window` looks for, so a highlight started afterwards
  // need not wait for a page.
  Events(shell::App& app, const std::string& label) : hub(app.event_hub()), id(hub.subscribe(label)) {}
  ~Events() { hub.unsubscribe(id); }
  std::vector<std::string> all() {
    std::vector<std::string> out;
    // Drains what is queued until an empty chunk comes back. Each element is one chunk as the hub
    // gives it, with its event and data lines together.
    for (std::string chunk = hub.next(id, 0); !chunk.empty(); chunk = hub.next(id, 0)) out.push_back(chunk);
    return out;
  }
};

TEST(FlashInExplorer, RingsTheFirstNewFileWhereItsFolderIsShown) {
  FlashApp t;
  auto& fm = t.script(1, ScreenBox{100, 200, 188, 265});
  // Subscribed before the highlight starts, so the event has a listener when it is sent.
  Events flash_events(*t.app, "flash");
  // Compared as a difference later, so the test does not depend on where the count starts.
  const std::uint64_t before = flash_generation(*t.app);
  const fs::path folder = t.dir.path() / "Pictures";
  t.highlight("a.tiff", folder, {folder / "a.tiff", folder / "b.tiff"});

  {
    std::lock_guard g(fm.mu);
    EXPECT_EQ(fm.selected_folder, folder);
    EXPECT_EQ(fm.selected, (std::vector<fs::path>{folder / "a.tiff", folder / "b.tiff"}));
    ASSERT_EQ(fm.select_at.size(), 1u);
    EXPECT_GE(fm.select_at[0] - t.start_ms, 150) << "the first attempt waits too";
    // Both files are selected, but only the first one's entry is asked for.
    EXPECT_EQ(fm.asked, (std::vector<std::string>{core::path_to_utf8(folder) + "|a.tiff|a"}));
  }
  shell::Window* w = t.app->window("flash");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->is_visible());
  EXPECT_FALSE(w->is_focused());
  // The entry's corner (100, 200) less the margin of 14, which is the margin at scale 1.
  EXPECT_EQ(w->position(), (shell::Point{86, 186}));
  EXPECT_EQ(w->size(), (shell::Size{116, 93}));
  EXPECT_EQ(flash_generation(*t.app), before + 1);
  const auto events = flash_events.all();
  ASSERT_EQ(events.size(), 1u);
  // The payload is JSON, hence the quotes around the name.
  EXPECT_NE(events[0].find("event: flash\ndata: \"a.tiff\""), std::string::npos) << events[0];

  // The ring goes 4 s after it was shown.
  const std::int64_t shown_at = t.clock->now_unix_ms();
  // The hide thread sleeps 4000 ms of fake time, about 400 steps of `drive`.
  ASSERT_TRUE(t.drive([&] { return !w->is_visible(); }));
  EXPECT_GE(t.clock->now_unix_ms() - shown_at, 4000);
}

// The page of a window built for the first ring may load slowly: its event waits until the page
// listens, so the ring is drawn once it does.
TEST(FlashInExplorer, TheFirstRingsEventWaitsForItsPageToListen) {
  FlashApp t;
  t.script(1, ScreenBox{100, 200, 188, 265});
  std::atomic<bool> done = false;
  // Started by hand instead of through `highlight`, because the test has to look in while the
  // thread is still waiting.
  start_wheel_thread(*t.app, "flash", [&] {
    flash_in_explorer(*t.app, "a.tiff", t.dir.path(), {t.dir.path() / "a.tiff"});
    done = true;
  });
  ASSERT_TRUE(t.drive([&] { return t.app->window("flash") != nullptr; }));
  const std::int64_t built_at = t.clock->now_unix_ms();
  // 2000 ms lies well inside the 5000 ms limit for a listener, yet far beyond the 350 ms pause
  // that would otherwise be the last wait.
  ASSERT_TRUE(t.drive([&] { return t.clock->now_unix_ms() - built_at >= 2000; }));
  EXPECT_FALSE(done.load());
  // The page starts to listen only now, and still receives the ring's event.
  Events page(*t.app, "flash");
  ASSERT_TRUE(t.drive([&] { return done.load(); }));
  const auto events = page.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("event: flash\ndata: \"a.tiff\""), std::string::npos) << events[0];
  EXPECT_TRUE(t.app->window("flash")->is_visible());
}

TEST(FlashInExplorer, NoRingWhereTheFileManagerTellsNothing) {
  struct Case {
    const char* what;
    int shown_from;  // 0: never
    std::optional<ScreenBox> box;
    std::size_t attempts;
    bool asked_for_box;
  };
  // The first row's box is a good one, so only the unshown folder can stop that ring, after all 8
  // attempts. The others pass selection at once and fail on the box.
  const Case cases[] = {
      {"no window shows the folder", 0, ScreenBox{1, 1, 50, 50}, 8, false},
      {"the folder is shown, the entry's place is not told", 1, std::nullopt, 1, true},
      {"an empty box", 1, ScreenBox{10, 10, 10, 40}, 1, true},
      {"a box turned inside out", 1, ScreenBox{50, 50, 10, 10}, 1, true},
  };
  for (const Case& c : cases) {
    // A fresh app for each case, so no window or count is carried over from the one before.
    FlashApp t;
    auto& fm = t.script(c.shown_from, c.box);
    const std::uint64_t before = flash_generation(*t.app);
    t.highlight("a.tiff", t.dir.path(), {t.dir.path() / "a.tiff"});
    std::lock_guard g(fm.mu);
    EXPECT_EQ(fm.select_at.size(), c.attempts) << c.what;
    EXPECT_EQ(fm.asked.empty(), !c.asked_for_box) << c.what;
    // The window is built only after a usable box is found, and the counter is raised later still,
    // so neither may have changed.
    EXPECT_EQ(t.app->window("flash"), nullptr) << c.what;
    EXPECT_EQ(flash_generation(*t.app), before) << c.what;
  }
}

TEST(FlashInExplorer, TriesAgainUntilAWindowShowsTheFolder) {
  FlashApp t;
  auto& fm = t.script(3, ScreenBox{0, 0, 40, 20});
  t.highlight("new.txt", t.dir.path(), {t.dir.path() / "new.txt"});
  std::lock_guard g(fm.mu);
  ASSERT_EQ(fm.select_at.size(), 3u);
  // Every attempt sleeps 150 ms of fake time first, which keeps neighbouring calls at least that
  // far apart.
  for (std::size_t i = 1; i < fm.select_at.size(); ++i) EXPECT_GE(fm.select_at[i] - fm.select_at[i - 1], 150);
  ASSERT_NE(t.app->window("flash"), nullptr);
  EXPECT_TRUE(t.app->window("flash")->is_visible());
}

TEST(FlashInExplorer, ReusesTheFlashWindowAndTheSimulatedFileManagerMatchesTheStem) {
  FlashApp t;
  const fs::path folder = t.dir.path() / "docs";
  {
    std::lock_guard g(t.desktop->mu);
    t.desktop->file_manager_folders = {folder};
    // The box is filed under "report" alone, so it is found by the stem and not by the full name
    // "report.pdf".
    t.desktop->file_manager_boxes["report"] = {300, 400, 360, 420};  // extensions hidden
  }
  // Made ahead of the highlight, so `flash_window` returns it straight away, without a build or a
  // wait for a listener.
  shell::Window& made = t.app->create_window(common::flash_window_def());
  t.highlight("report.pdf", folder, {folder / "report.pdf", folder / "report (2).pdf"});
  EXPECT_EQ(t.app->window("flash"), &made);
  EXPECT_TRUE(made.is_visible());
  EXPECT_EQ(made.position(), (shell::Point{286, 386}));
  // The entry is 60 × 20, and 28 is added each way for the margins.
  EXPECT_EQ(made.size(), (shell::Size{88, 48}));
  std::lock_guard g(t.desktop->mu);
  EXPECT_EQ(t.desktop->file_manager_selected,
            (std::vector<std::string>{core::path_to_utf8(folder) + ": report.pdf, report (2).pdf"}));
}

TEST(FlashInExplorer, OnlyTheNewestRingHidesTheWindow) {
  FlashApp t;
  shell::Window& w = t.app->create_window(common::flash_window_def());
  ASSERT_TRUE(w.show());
  std::atomic<bool> done = false;
  // A hide whose ring is not the newest leaves the window alone; the newest one hides it.
  const std::uint64_t older = flash_generation(*t.app);
  ASSERT_TRUE(t.app->window("flash"));
  auto run_hide = [&](std::uint64_t generation) {
    // Reset for each run; a leftover true from the first would end the second `drive` before its
    // hide had happened.
    done = false;
    start_wheel_thread(*t.app, "flash-hide", [&, generation] {
      hide_flash_later(*t.app, w, generation);
      done = true;
    });
    ASSERT_TRUE(t.drive([&] { return done.load(); }));
  };
  // No ring is shown in this test, so the count still equals `older`. One more than it does not
  // match, and the window stays.
  run_hide(older + 1);
  EXPECT_TRUE(w.is_visible());
  // This number equals the current count, so the hide goes through.
  run_hide(older);
  EXPECT_FALSE(w.is_visible());
}

}  // namespace
}  // namespace ostl::wheel
