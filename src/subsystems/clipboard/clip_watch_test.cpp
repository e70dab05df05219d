// The watcher: what it records of outside copies, and that our own writes and the file manager's
// selection read never are.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "clipboard/clipboard.hpp"
#include "clipboard/test_support.hpp"
#include "common/services.hpp"
#include "common/settings.hpp"
#include "core/clock.hpp"
#include "core/testing.hpp"
#include "images/images.hpp"
#include "platform/updater.hpp"

namespace ostl::clipboard {
namespace {

namespace fs = std::filesystem;
using testing_support::ClipApp;
using testing_support::picture_of;

TEST(Watcher, RecordsOutsideCopiesOnly) {
  ClipApp t;
  std::uint32_t baseline = t.desktop()->clipboard_sequence;
  t.outside_copy_text("before start");
  baseline = t.desktop()->clipboard_sequence;  // what was there at start is not recorded
  clipboard_watch_tick(*t.app(), baseline);
  EXPECT_TRUE(t.clips().lock()->items.empty());

  t.outside_copy_text("  padded  ");
  t.outside_copy_text("second");  // two copies in one tick: one item, the later one
  clipboard_watch_tick(*t.app(), baseline);
  {
    auto s = t.clips().lock();
    ASSERT_EQ(s->items.size(), 1u);
    EXPECT_EQ(s->items[0].text, "second");
    EXPECT_EQ(s->items[0].source, "gedit");
  }
  t.outside_copy_text("  padded  ");
  clipboard_watch_tick(*t.app(), baseline);
  EXPECT_EQ(t.clips().lock()->items[0].text, "  padded  ");

  ASSERT_TRUE(own_clipboard_write(*t.app(), [&] { return t.app()->platform().clipboard->write_text("ours"); }));
  clipboard_watch_tick(*t.app(), baseline);
  EXPECT_EQ(t.clips().lock()->items.size(), 2u) << "our own write is passed over";
}

TEST(Watcher, KindsSecretsExclusionsAndTheSwitch) {
  ClipApp t;
  std::uint32_t baseline = t.desktop()->clipboard_sequence;
  auto tick = [&] { clipboard_watch_tick(*t.app(), baseline); };
  auto count = [&] { return t.clips().lock()->items.size(); };
  {
    std::lock_guard lock(t.desktop()->mu);
    t.desktop()->clipboard_files = std::vector<fs::path>{"/tmp/a"};
    t.desktop()->clipboard_text = "and a text";
    ++t.desktop()->clipboard_sequence;
  }
  tick();
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(t.clips().lock()->items[0].kind, "files");

  // A blank text beside a picture records the picture.
  {
    std::lock_guard lock(t.desktop()->mu);
    t.desktop()->clipboard_files.reset();
    t.desktop()->clipboard_text = " \t\r\n";
    t.desktop()->clipboard_picture =
        platform::ClipboardPicture{*images::encode_png(picture_of(3, 2, {9, 9, 9, 255})), "image/png"};
    ++t.desktop()->clipboard_sequence;
  }
  tick();
  ASSERT_EQ(count(), 2u);
  EXPECT_EQ(t.clips().lock()->items[0].kind, "image");

  // A password manager's copy.
  t.outside_copy_text("hunter2");
  {
    std::lock_guard lock(t.desktop()->mu);
    t.desktop()->clipboard_secret = true;
  }
  tick();
  EXPECT_EQ(count(), 2u);

  // Excluded programs, matched on the lower-cased name without ".exe"; the entries as stored.
  common::settings_store(*t.app()).lock()->settings.excluded_apps = {"keepassxc", "KeePass"};
  struct Program {
    const char* file;
    bool recorded;
  } programs[] = {{"/usr/bin/keepassxc", false}, {"/opt/KeePassXC.exe", false}, {"/opt/KEEPASSXC.EXE", false},
                  {"/opt/KeePassXC.Exe", true},  {"/opt/KeePass", true},   {"/opt/KeePassXC.exe.EXE", false}};
  int n = 0;
  for (const auto& p : programs) {
    {
      std::lock_guard lock(t.desktop()->mu);
      t.desktop()->programs[1] = p.file;
    }
    const std::size_t before = count();
    t.outside_copy_text("text " + std::to_string(n++));
    tick();
    EXPECT_EQ(count() - before, p.recorded ? 1u : 0u) << p.file;
  }

  // A copy in one of our own windows is recorded under the product's name.
  {
    std::lock_guard lock(t.desktop()->mu);
    t.desktop()->programs[1] = platform::running_program();
  }
  t.outside_copy_text("from the main window");
  tick();
  EXPECT_EQ(t.clips().lock()->items[0].source, std::optional<std::string>("Ostrolune"));

  // No window in front: recorded without a source.
  {
    std::lock_guard lock(t.desktop()->mu);
    t.desktop()->foreground = 0;
  }
  t.outside_copy_text("no window");
  tick();
  EXPECT_EQ(t.clips().lock()->items[0].source, std::nullopt);

  // Recording off: not recorded, and not later either until the clipboard changes again.
  common::settings_store(*t.app()).lock()->settings.record_clipboard = false;
  t.outside_copy_text("while off");
  tick();
  common::settings_store(*t.app()).lock()->settings.record_clipboard = true;
  tick();
  EXPECT_NE(t.clips().lock()->items[0].text, "while off");

  // Text that is not UTF-8 is dropped at capture.
  t.outside_copy_text("bad \xff text");
  const std::size_t before = count();
  tick();
  EXPECT_EQ(count(), before);
}

// The simulated clipboard as a desktop that tells each change and may not know a copy's program,
// with an owner that may not answer reads in time (`unanswered` reads of the file list fail so).
class ToldClipboard final : public platform::Clipboard {
 public:
  explicit ToldClipboard(std::unique_ptr<platform::Clipboard> inner) : inner_(std::move(inner)) {}
  std::uint32_t sequence() const override {
    ++looks;
    return inner_->sequence();
  }
  bool on_change(std::function<void()> changed) override {
    std::lock_guard lock(mu_);
    changed_ = std::move(changed);
    return true;
  }
  std::optional<std::string> unnamed_source() override { return unnamed; }
  void tell() {
    std::function<void()> changed;
    {
      std::lock_guard lock(mu_);
      changed = changed_;
    }
    if (changed) changed();
  }
  std::expected<std::string, core::Error> read_text() override { return inner_->read_text(); }
  std::expected<std::vector<fs::path>, core::Error> read_files() override {
    ++file_reads;
    if (unanswered > 0) {
      --unanswered;
      return std::unexpected(core::Error(core::ErrorKind::Unanswered, platform::kClipboardHeldText));
    }
    return inner_->read_files();
  }
  std::expected<void, std::string> write_text(std::string_view t) override { return inner_->write_text(t); }
  std::expected<void, std::string> write_files(const std::vector<fs::path>& f) override { return inner_->write_files(f); }
  std::expected<platform::ClipboardPicture, core::Error> read_picture() override { return inner_->read_picture(); }
  std::expected<void, std::string> write_picture(std::string png, std::string bmp) override {
    return inner_->write_picture(std::move(png), std::move(bmp));
  }
  bool marked_secret() override { return inner_->marked_secret(); }
  platform::ClipboardSnapshot snapshot() override { return inner_->snapshot(); }
  std::expected<void, std::string> restore(const platform::ClipboardSnapshot& s) override { return inner_->restore(s); }

  mutable std::atomic<int> looks{0};
  std::atomic<int> unanswered{0};
  std::atomic<int> file_reads{0};
  std::optional<std::string> unnamed;

 private:
  std::unique_ptr<platform::Clipboard> inner_;
  std::mutex mu_;
  std::function<void()> changed_;
};

ToldClipboard& use_told_clipboard(ClipApp& t) {
  auto& slot = t.app()->platform().clipboard;
  auto told = std::make_unique<ToldClipboard>(std::move(slot));
  auto& out = *told;
  slot = std::move(told);
  return out;
}

bool recorded_within(ClipApp& t, const std::string& text, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      auto s = t.clips().lock();
      if (!s->items.empty() && s->items[0].text == text) return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(Watcher, WakesForEachToldChangeAndNotWhileNothingChanges) {
  ClipApp t;
  auto& told = use_told_clipboard(t);
  start_clipboard_watcher(*t.app());
  // Longer than the polling period, so a watcher that polls would look at least once.
  const int before = told.looks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(told.looks.load(), before) << "the idle watcher looked at the clipboard";
  for (const char* text : {"first", "second"}) {
    t.outside_copy_text(text);
    told.tell();
    EXPECT_TRUE(recorded_within(t, text, std::chrono::seconds(5))) << text;
  }
}

TEST(Watcher, ACopyWhoseProgramCantBeKnownIsNotNamedForTheWindowInFront) {
  ClipApp t;
  auto& told = use_told_clipboard(t);
  told.unnamed = "Wayland program";
  {
    auto store = common::settings_store(*t.app()).lock();
    store->settings.excluded_apps = {"gedit"};  // the program in front
  }
  std::uint32_t baseline = t.desktop()->clipboard_sequence;
  t.outside_copy_text("from a shell");
  clipboard_watch_tick(*t.app(), baseline);
  {
    auto s = t.clips().lock();
    ASSERT_EQ(s->items.size(), 1u) << "the excluded program in front did not make the copy";
    EXPECT_EQ(s->items[0].source, "Wayland program");
  }
  told.unnamed.reset();
  t.outside_copy_text("from gedit");
  clipboard_watch_tick(*t.app(), baseline);
  EXPECT_EQ(t.clips().lock()->items.size(), 1u) << "a known program's copy is still excluded";
}

// An owner that doesn't answer in time (a Wayland program behind XWayland on a busy machine) gets
// more looks, half a second apart; four unanswered looks leave its change unread, and the watcher
// goes on with the next change.
TEST(Watcher, AnOwnerTooSlowToAnswerIsLookedAtAgain) {
  auto clock = std::make_shared<core::FakeClock>();
  struct Case {
    int unanswered;
    bool recorded;
  };
  for (const Case c : {Case{1, true}, Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.unanswered);
    ClipApp t({}, clock);
    auto& told = use_told_clipboard(t);
    start_clipboard_watcher(*t.app());
    told.unanswered = c.unanswered;
    t.outside_copy_text("late");
    told.tell();
    // Each unanswered look is followed by a pause on the clock; none after the last.
    for (int look = 1; look <= std::min(c.unanswered, 3); ++look) {
      ASSERT_TRUE(core::testing::eventually([&] { return told.file_reads == look && clock->waiting() == 1; }));
      clock->advance(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(core::testing::eventually([&] { return told.file_reads == std::min(c.unanswered + 1, 4); }));
    if (c.recorded) {
      ASSERT_TRUE(recorded_within(t, "late", std::chrono::seconds(5)));
    } else {
      // No pause follows the fourth look: the watcher waits for the next change.
      ASSERT_TRUE(core::testing::eventually([&] { return clock->waiting() == 0; }));
      t.outside_copy_text("next");
      told.tell();
      ASSERT_TRUE(recorded_within(t, "next", std::chrono::seconds(5)));
      EXPECT_EQ(told.file_reads, 5);
      EXPECT_EQ(t.clips().lock()->items.size(), 1u) << "the unanswered change was recorded";
    }
  }
}

TEST(Watcher, ClipboardHeldThroughEveryReadLosesTheChange) {
  ClipApp t;
  std::uint32_t baseline = t.desktop()->clipboard_sequence;
  t.outside_copy_text("held");
  {
    std::lock_guard lock(t.desktop()->mu);
    t.desktop()->clipboard_busy_opens = 3 * platform::kClipboardOpenTries;
  }
  clipboard_watch_tick(*t.app(), baseline);
  clipboard_watch_tick(*t.app(), baseline);
  EXPECT_TRUE(t.clips().lock()->items.empty());
}

// Our writes and outside copies interleave with a busy watcher: nothing of ours is ever recorded
// and every outside copy is.
TEST(Watcher, OwnWriteRace) {
  ClipApp t;
  common::settings_store(*t.app()).lock()->settings.history_limit = 5000;
  common::settings_store(*t.app()).lock()->settings.save_copies = false;
  std::atomic<bool> stop{false};
  std::uint32_t baseline = t.desktop()->clipboard_sequence;
  std::thread watcher([&] {
    while (!stop) clipboard_watch_tick(*t.app(), baseline);
  });
  auto* cb = t.app()->platform().clipboard.get();
  constexpr int kRounds = 1000;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(own_clipboard_write(*t.app(), [&] { return cb->write_text("own " + std::to_string(i)); }));
    t.outside_copy_text("out " + std::to_string(i));
    // Wait for the watcher to take the outside copy before the next round changes it.
    for (;;) {
      {
        auto s = t.clips().lock();
        if (!s->items.empty() && s->items[0].text == "out " + std::to_string(i)) break;
      }
      std::this_thread::yield();
    }
  }
  stop = true;
  watcher.join();
  auto s = t.clips().lock();
  EXPECT_EQ(s->items.size(), static_cast<std::size_t>(kRounds));
  for (const auto& c : s->items) EXPECT_TRUE(c.text.starts_with("out ")) << c.text;
}

// Reads the selection the way the X11 file manager does: a copy of the selected files lands on
// the clipboard, is read, and the earlier content is put back, all through the history's hook.
class CopyingFileManager final : public platform::FileManager {
 public:
  explicit CopyingFileManager(platform::sim::Desktop& d) : d_(d) {}
  void set_own_clipboard_change(platform::OwnClipboardChange hook) override { hook_ = std::move(hook); }
  std::vector<fs::path> selection() override {
    const platform::ClipboardChange read = [&]() -> std::optional<std::uint32_t> {
      std::optional<std::string> earlier;
      {
        std::lock_guard lock(d_.mu);
        earlier = d_.clipboard_text;
        d_.clipboard_text.reset();
        d_.clipboard_files = std::vector<fs::path>{"/home/u/a.png", "/home/u/b.png"};
        ++d_.clipboard_sequence;
      }
      // Long enough for a watcher polling without pause to look at the copy.
      for (int i = 0; i < 2000; ++i) std::this_thread::yield();
      std::lock_guard lock(d_.mu);
      d_.clipboard_files.reset();
      d_.clipboard_text = earlier;
      return ++d_.clipboard_sequence;
    };
    if (hook_) hook_(read);
    else (void)read();
    return {"/home/u/a.png", "/home/u/b.png"};
  }
  bool select_in_folder(const fs::path&, const std::vector<fs::path>&) override { return false; }
  std::optional<platform::ScreenBox> entry_box(const fs::path&, const std::string&, const std::string&) override {
    return std::nullopt;
  }

 private:
  platform::sim::Desktop& d_;
  platform::OwnClipboardChange hook_;
};

TEST(Watcher, TheSelectionReadIsNeverRecorded) {
  ClipApp t([](platform::sim::Desktop& d) { return std::make_unique<CopyingFileManager>(d); });
  common::settings_store(*t.app()).lock()->settings.save_copies = false;
  std::atomic<bool> stop{false};
  std::uint32_t baseline = t.desktop()->clipboard_sequence;
  std::thread watcher([&] {
    while (!stop) clipboard_watch_tick(*t.app(), baseline);
  });
  constexpr int kRounds = 100;
  for (int i = 0; i < kRounds; ++i) {
    t.outside_copy_text("out " + std::to_string(i));
    for (;;) {
      {
        auto s = t.clips().lock();
        if (!s->items.empty() && s->items[0].text == "out " + std::to_string(i)) break;
      }
      std::this_thread::yield();
    }
    const auto stamp = t.clips().lock()->items[0].copied_at;
    EXPECT_EQ(t.app()->platform().file_manager->selection().size(), 2u);
    EXPECT_EQ(t.clipboard_text(), "out " + std::to_string(i)) << "the user's copy is back";
    auto s = t.clips().lock();
    ASSERT_EQ(s->items.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(s->items[0].copied_at, stamp);
  }
  stop = true;
  watcher.join();
  for (const auto& c : t.clips().lock()->items) EXPECT_EQ(c.kind, "text") << "a copy of the selection was recorded";
}

// A copy the watcher has not looked at yet when a write of ours comes is recorded first, once.
TEST(Watcher, ACopyJustBeforeOurWriteIsKept) {
  ClipApp t([](platform::sim::Desktop& d) { return std::make_unique<CopyingFileManager>(d); });
  common::settings_store(*t.app()).lock()->settings.save_copies = false;
  auto* cb = t.app()->platform().clipboard.get();
  std::uint32_t baseline = t.desktop()->clipboard_sequence;
  const std::vector<std::pair<std::string, std::function<void()>>> writers = {
      {"a write of ours", [&] { ASSERT_TRUE(own_clipboard_write(*t.app(), [&] { return cb->write_text("ours"); })); }},
      {"the selection read", [&] { (void)t.app()->platform().file_manager->selection(); }},
  };
  for (std::size_t i = 0; i < writers.size(); ++i) {
    const std::string copy = "just before " + std::to_string(i);
    t.outside_copy_text(copy);
    writers[i].second();
    clipboard_watch_tick(*t.app(), baseline);
    clipboard_watch_tick(*t.app(), baseline);
    auto s = t.clips().lock();
    ASSERT_EQ(s->items.size(), i + 1) << writers[i].first;
    EXPECT_EQ(s->items[0].text, copy) << writers[i].first;
    for (const auto& c : s->items) EXPECT_EQ(c.kind, "text") << writers[i].first;
  }
}

}  // namespace
}  // namespace ostl::clipboard
