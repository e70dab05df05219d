/*
 * Runs the opener, the notifier and the theme reader against small shell scripts instead of the
 * desktop's own programs. A test writes a script with fake(), may choose its exit status with
 * exit_code(), calls the code under test, and then compares the log the script left with the
 * arguments it should have received. Failures that come after the opener's wait are gathered by an
 * in-memory notifier, which the tests poll with a limit. A missing program is imitated by
 * narrowing PATH, so the order matters: PATH has to be set before the call that looks the program
 * up.
 */
#include "platform/linux/opener.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/notifier.hpp"
#include "platform/linux/theme.hpp"
#include "platform/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Stand-ins for the desktop's programs on a PATH of their own: each writes its arguments, one a
// line, to <name>.log and exits with the code in <name>.code (0 when absent).
class FakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "bin");
    // The folder of fakes comes first, so a fake wins over an installed program of the same name.
    // The system folders stay because the scripts themselves use cat and sleep.
    env.set("PATH", (tmp / "bin").string() + ":/usr/bin:/bin");
  }
  // The extra shell text runs after the arguments are logged and before the exit code is looked
  // up, so it can print, sleep or exit with a code of its own. The log is appended to, so several
  // runs of one fake add up in order.
  void fake(const std::string& name, const std::string& extra = "") {
    fs::path script = tmp / "bin" / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "log='" << (tmp / (name + ".log")).string() << "'\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                          << extra << "\n"
                          << "code='" << (tmp / (name + ".code")).string() << "'\n"
                          << "[ -f \"$code\" ] && exit \"$(cat \"$code\")\"\nexit 0\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // Gives an empty text while the log doesn't exist yet, which lets a test poll it before the
  // program has run.
  std::string log(const std::string& name) { return read(tmp / (name + ".log")); }
  void exit_code(const std::string& name, int code) { std::ofstream(tmp / (name + ".code")) << code; }

  testing::TempDir tmp;
  testing::ScopedEnv env;
};

TEST_F(FakeToolsTest, OpenerHandsTargetsToXdgOpen) {
  fake("xdg-open");
  auto opener = make_xdg_opener();
  // The "&" and "$(x)" have to arrive untouched as part of one argument, which they would not if
  // the address went through a shell.
  ASSERT_TRUE(opener->open_url("https://example.com/?a=1&b=$(x)").has_value());
  ASSERT_TRUE(opener->open_path(tmp / "My File.pdf").has_value());
  ASSERT_TRUE(opener->reveal(tmp / "dir" / "pic.png").has_value());
  // One log holds all three runs. The last entry is the folder "dir" and not the picture, because
  // reveal opens the parent.
  EXPECT_EQ(log("xdg-open"), "https://example.com/?a=1&b=$(x)\n" + (tmp / "My File.pdf").string() + "\n" +
                                 (tmp / "dir").string() + "\n");
}

TEST_F(FakeToolsTest, OpenerRefusesOtherSchemesWithoutRunningAnything) {
  fake("xdg-open");
  auto r = make_xdg_opener()->open_url("file:///etc/passwd");
  ASSERT_FALSE(r.has_value());
  // The reason alone: nothing was handed to xdg-open.
  EXPECT_EQ(r.error().text, "Not allowed to open that address");
  EXPECT_EQ(r.error().kind, core::ErrorKind::Failed);
  // The script creates its log as soon as it gets an argument, so no log means it was not started.
  EXPECT_FALSE(fs::exists(tmp / "xdg-open.log"));
}

TEST_F(FakeToolsTest, OpenerRelativePathsBecomeAbsolute) {
  fake("xdg-open");
  auto cwd = fs::current_path();
  fs::current_path(tmp.path());
  auto r = make_xdg_opener()->open_path("-x.txt");
  // The working folder belongs to the whole process, so it is put back before the assertion: an
  // ASSERT that fails returns at once and would leave later tests in the temporary folder.
  fs::current_path(cwd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(log("xdg-open"), (tmp / "-x.txt").string() + "\n");
}

TEST_F(FakeToolsTest, OpenerReportsXdgOpenFailures) {
  fake("xdg-open");
  exit_code("xdg-open", 2);
  auto r = make_xdg_opener()->open_path("/nowhere/x");
  ASSERT_FALSE(r.has_value());
  // Each failure is a whole sentence naming what it couldn't open, and says so by its kind.
  EXPECT_EQ(r.error().text, "Couldn't open /nowhere/x: it does not exist");
  EXPECT_EQ(r.error().kind, core::ErrorKind::NotOpened);
  // Code 4 has no reason of its own in the text, so the sentence stops after what was to be
  // opened, and an address is shown as "that address".
  exit_code("xdg-open", 4);
  r = make_xdg_opener()->open_url("mailto:a@b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Couldn't open that address");
  EXPECT_EQ(r.error().kind, core::ErrorKind::NotOpened);
}

// A notifier that keeps what it was asked to show.
class KeptNotices final : public Notifier {
 public:
  // A late failure is reported after open_path has returned, while the test thread may be polling
  // shown(), so both take the lock.
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu_);
    shown_.push_back(title + ": " + body);
    return {};
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> shown_;
};

TEST_F(FakeToolsTest, AFailureAfterTheWaitIsStillReported) {
  // xdg-open deciding slowly that nothing opens the file, or that it is gone; or a program it
  // started that ends well.
  fake("xdg-open", "case \"$1\" in /data/x.odd) sleep 0.5; exit 3;; /gone) sleep 0.6; exit 2;; *) sleep 0.3;; esac");
  auto notices = std::make_shared<KeptNotices>();
  // The wait of 100 ms is shorter than each sleep in the script (300, 500 and 600 ms), so these
  // opens count as done before their outcome is known.
  auto opener = make_xdg_opener(notices, 100ms);
  EXPECT_TRUE(opener->open_path("/data/x.odd").has_value());
  // Polls for up to about 5 seconds (500 times 10 ms) and stops at the first notice, so a slow
  // machine doesn't fail the test and a fast one doesn't wait.
  for (int i = 0; i < 500 && notices->shown().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(notices->shown(), std::vector<std::string>{"Ostrolune: Couldn't open /data/x.odd: no program for it was found"});
  // A program that xdg-open started and that ends well later is no failure.
  auto later = std::make_shared<KeptNotices>();
  // Both of the next opens report to the same notifier, so a wrong notice from this one would show
  // up in the exact comparison at the end.
  EXPECT_TRUE(make_xdg_opener(later, 100ms)->open_url("https://example.com").has_value());
  // Then one that fails late, after the first has long ended: only it is reported.
  EXPECT_TRUE(make_xdg_opener(later, 100ms)->open_path("/gone").has_value());
  for (int i = 0; i < 500 && later->shown().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(later->shown(), std::vector<std::string>{"Ostrolune: Couldn't open /gone: it does not exist"});
}

TEST_F(FakeToolsTest, OpenerWithoutXdgOpen) {
  // Leaves only the folder of fakes, which is empty here, so an xdg-open installed on the system
  // isn't found either.
  env.set("PATH", (tmp / "bin").string());
  auto r = make_xdg_opener()->open_path("/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Couldn't open /x: xdg-open is not installed");
  EXPECT_EQ(r.error().kind, core::ErrorKind::NotOpened);
}

TEST_F(FakeToolsTest, OpenedProgramKeepsRunningAndDoesNotHoldTheOpener) {
  // A launcher whose program lives on with its standard streams inherited.
  fake("xdg-open", "sleep 10 &");
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(make_xdg_opener()->open_url("https://example.com").has_value());
  // The bound is below both the 10 seconds of the sleeping program and the opener's default wait
  // of 5 seconds, so the open must have ended with the script itself and not by running out of
  // time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(FakeToolsTest, NotifierRunsNotifySendInTheBackground) {
  fake("notify-send");
  {
    auto notifier = make_notify_send_notifier();
    ASSERT_TRUE(notifier->show("Ostrolune", "-starts with a dash").has_value());
    ASSERT_TRUE(notifier->show("Ostrolune", "").has_value());
    auto lines = [&] {
      std::string text = log("notify-send");
      return std::count(text.begin(), text.end(), '\n');
    };
    // Each notice logs four lines (application name, "--", title, body), and an empty body still
    // counts as a line, so two notices make eight.
    for (int i = 0; i < 500 && lines() < 8; ++i) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(log("notify-send"),
            "--app-name=Ostrolune\n--\nOstrolune\n-starts with a dash\n"
            "--app-name=Ostrolune\n--\nOstrolune\n\n");
}

TEST_F(FakeToolsTest, NotifierWithoutNotifySend) {
  env.set("PATH", (tmp / "bin").string());
  auto r = make_notify_send_notifier()->show("Ostrolune", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Notifications are not available: notify-send is not installed");
}

TEST_F(FakeToolsTest, ThemeFromGsettings) {
  fake("gsettings", "echo \"'prefer-dark'\"");
  EXPECT_EQ(make_gsettings_theme()->system_uses_light_theme(), false);
  EXPECT_EQ(log("gsettings"), "get\norg.gnome.desktop.interface\ncolor-scheme\n");
  // The script still prints 'prefer-dark' before it exits with 1, so this shows that the output of
  // a failed run is ignored.
  exit_code("gsettings", 1);
  EXPECT_EQ(make_gsettings_theme()->system_uses_light_theme(), std::nullopt);
  env.set("PATH", (tmp / "nothing").string());
  EXPECT_EQ(make_gsettings_theme()->system_uses_light_theme(), std::nullopt);
}

TEST(LightFromColorScheme, Table) {
  // The quotes are part of the expected text and the line end is optional. 'default' counts as
  // light, while an unquoted, empty or unknown value gives no answer.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"'prefer-dark'\n", false}, {"'prefer-light'\n", true}, {"'default'\n", true},
      {"'default'", true},        {"prefer-dark", std::nullopt}, {"", std::nullopt},
      {"'something'\n", std::nullopt},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(light_from_color_scheme(out), want) << out;
}

}  // namespace
}  // namespace ostl::platform::linux_
