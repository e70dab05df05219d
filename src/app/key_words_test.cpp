#include "app/key_words.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "common/testing.hpp"
#include "shell/headless/headless_host.hpp"
#include "wheel/preview.hpp"
#include "wheel/threads.hpp"
#include "wheel/wheel.hpp"

namespace ostl::app {
namespace {

using namespace common;
using namespace std::chrono_literals;
using shortcuts::BuiltinKey;

TEST(KeyWords, FoundInTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::optional<KeyWord> want;
  } cases[] = {
      {{}, std::nullopt},
      {{"--hidden"}, std::nullopt},
      {{"--wheel"}, KeyWord{BuiltinKey::Wheel, {}}},
      {{"--headless", "--gallery"}, KeyWord{BuiltinKey::Gallery, {}}},
      {{"--search"}, KeyWord{BuiltinKey::Search, {}}},
      {{"--paste-stack"}, KeyWord{BuiltinKey::PasteStack, {}}},
      {{"--shortcut", "share"}, KeyWord{std::nullopt, "share"}},
      // The first word counts; --shortcut without an id is no word.
      {{"--search", "--wheel"}, KeyWord{BuiltinKey::Search, {}}},
      {{"--shortcut"}, std::nullopt},
      // The whole argument, letter case included.
      {{"--Wheel", "--wheel=1", "wheel"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_word_in(c.args), c.want) << (c.args.empty() ? "" : c.args[0]);
  }
}

// A plain second launch brings the main window up; so does one whose word is no word.
TEST(SecondLaunch, WithoutAKeyWordShowsTheMainWindow) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--hidden"}, {"--shortcut"}, {"--Wheel"}}) {
    testing::TestApp t;
    for (const auto& def : t.app->context().windows) {
      if (def.label == "main") t.app->create_window(def);
    }
    static_cast<shell::HeadlessHost&>(t.app->host()).run_pending();
    shell::Window* main = t.app->window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->hide());
    on_second_launch(*t.app, args);
    EXPECT_TRUE(main->is_visible()) << (args.empty() ? "no arguments" : args[0]);
  }
}

struct KeyWordTest : ::testing::Test {
  testing::TestApp t;
  void SetUp() override {
    testing::write(t.app_data() / "shortcuts.json",
                   R"([{"id":"site","keys":"ctrl+alt+KeyF","kind":"open","target":"https://example.org/","label":"Site"},
                       {"id":"loose","keys":"alt+Nope","kind":"open","target":"ostrolune:search","label":"Loose"}])");
    // As the program's run registers them before the set-up.
    t.app->states().manage<wheel::WheelState>();
    t.app->states().manage<wheel::PreviewState>();
    for (const auto& def : t.app->context().windows) t.app->create_window(def);
    static_cast<shell::HeadlessHost&>(t.app->host()).run_pending();
    ASSERT_TRUE(setup(*t.app));
  }
  bool visible(const char* label) { return t.app->window(label) && t.app->window(label)->is_visible(); }
  std::size_t notices() {
    std::lock_guard g(t.desktop->mu);
    return t.desktop->notifications.size();
  }
};

// Each word does what its key does, through the one handler; a custom shortcut's id finds its keys.
TEST_F(KeyWordTest, EachWordDoesWhatItsKeyDoes) {
  EXPECT_EQ(key_of_word(*t.app, {BuiltinKey::Wheel, {}}), platform::parse_hotkey("alt+q").value());
  EXPECT_EQ(key_of_word(*t.app, {BuiltinKey::PasteStack, {}}), platform::parse_hotkey("alt+shift+v").value());
  EXPECT_EQ(key_of_word(*t.app, {std::nullopt, "site"}), platform::parse_hotkey("ctrl+alt+f").value());
  EXPECT_EQ(key_of_word(*t.app, {std::nullopt, "loose"}), std::nullopt);
  EXPECT_EQ(key_of_word(*t.app, {std::nullopt, "nobody"}), std::nullopt);

  // The wheel key with nothing selected: the notice the key gives.
  on_second_launch(*t.app, {"--wheel"});
  wheel::wait_wheel_threads(*t.app);
  EXPECT_EQ(notices(), 1u);
  EXPECT_FALSE(visible("search"));
  on_second_launch(*t.app, {"--search"});
  EXPECT_TRUE(visible("search"));
}

// One press that the desktop's service and the command line both deliver runs once; another key,
// or the same key from the same source again, is not held back.
TEST_F(KeyWordTest, APressDeliveredTwiceRunsOnce) {
  ASSERT_TRUE(platform::sim::press_hotkey(*t.desktop, "alt+q"));
  run_key_word(*t.app, {BuiltinKey::Wheel, {}});
  wheel::wait_wheel_threads(*t.app);
  EXPECT_EQ(notices(), 1u);
  ASSERT_TRUE(platform::sim::press_hotkey(*t.desktop, "alt+q"));
  wheel::wait_wheel_threads(*t.app);
  EXPECT_EQ(notices(), 2u);
}

}  // namespace
}  // namespace ostl::app
