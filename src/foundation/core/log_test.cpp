/*
 * Checks the log and the crash hook by comparing the files they leave behind. Each test works in
 * its own temporary directory, which the fixture creates and removes. Ordinary appends and
 * recorded panics run in the test process, while fatal signals, stack overflow and std::terminate
 * run in a child through EXPECT_EXIT, and the parent then reads the entry the child wrote. The
 * expected texts are regular expressions, since timestamps vary.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/store.hpp"
#include "core/threads.hpp"

namespace ostl::core {
namespace {

namespace fs = std::filesystem;

// The process id and test name in the directory keep parallel runs apart, and SetUp clears
// leftovers of an earlier run. A child killed by a signal never reaches TearDown, so its crash log
// is still there for the parent.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostl-log-" + std::to_string(core::current_process_id()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& p) { return store::read_file(p).value().value_or(""); }
  void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  fs::path dir_;
};

struct CutCase {
  const char* name;
  std::string before;
  std::string expected_after;  // the content after appending "new\n"
};

// The size before the append decides: a file of exactly kLogLimit bytes grows past it uncut. One
// byte more, and the file keeps what follows the first line feed from the middle on, or, with none
// there, everything from the middle, moved forward to a character boundary.
TEST_F(LogTest, CutBoundaries) {
  const std::size_t L = kLogLimit;
  std::string exact(L, 'a');
  exact[L - 1] = '\n';
  std::string over(L + 1, 'a');
  // The line feed sits at L/2 + 10, past the middle, so the kept part starts at L/2 + 11.
  over[L / 2 + 10] = '\n';
  // With the only line feed at the very end, nothing follows the cut and just the new line
  // remains.
  std::string only_last_lf(L + 1, 'b');
  only_last_lf[L] = '\n';
  std::string lf_before_middle(L + 1, 'c');
  lf_before_middle[10] = '\n';  // no line feed from the middle on: keep from the middle
  // Middle byte (size/2) inside a 3-byte character and no line feed after it.
  std::string mid_char(L + 3, 'd');
  // The three bytes go to mid - 1, mid and mid + 1, so the middle falls on a continuation byte and
  // the next whole character starts at mid + 2.
  std::size_t mid = mid_char.size() / 2;
  mid_char.replace(mid - 1, 3, "\xE2\x82\xAC");
  std::string mid_char_lf = mid_char;
  // With a line feed at mid + 5 the line rule applies again, and the text is kept from mid + 6.
  mid_char_lf[mid + 5] = '\n';
  // The byte 0xFF occurs in no valid UTF-8, so this content stays whole although it is over the
  // limit.
  std::string invalid(L + 1, 'e');
  invalid[5] = '\xFF';

  const CutCase cases[] = {
      {"exactly the limit is not cut", exact, exact + "new\n"},
      {"one over is cut after the line feed", over, over.substr(L / 2 + 11) + "new\n"},
      {"only line feed is the last byte", only_last_lf, "new\n"},
      {"no line feed from the middle on", lf_before_middle, lf_before_middle.substr((L + 1) / 2) + "new\n"},
      {"middle inside a character", mid_char, mid_char.substr(mid + 2) + "new\n"},
      {"middle inside a character, line feed after", mid_char_lf, mid_char_lf.substr(mid + 6) + "new\n"},
      {"invalid utf-8 is not cut", invalid, invalid + "new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = dir_ / "ostrolune.log";
    write(p, c.before);
    append_log_capped(p, "new\n");
    std::string after = read(p);
    // Sizes are compared first and the contents only as a bool, so a failure does not print whole
    // logs.
    EXPECT_EQ(after.size(), c.expected_after.size());
    EXPECT_TRUE(after == c.expected_after);
  }
}

// A missing parent directory is not created by append_log_capped; the line is lost without an
// exception.
TEST_F(LogTest, AppendCreatesAndNeverThrows) {
  auto p = dir_ / "new.log";
  append_log_capped(p, "one\n");
  append_log_capped(p, "two\n");
  EXPECT_EQ(read(p), "one\ntwo\n");
  append_log_capped(dir_ / "missing" / "x.log", "lost\n");  // silently not written
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Here the "data" directory does not exist beforehand, so log_line_to has to create it. A line
// feed inside the message is kept and gets no timestamp of its own.
TEST_F(LogTest, LogLineFormat) {
  log_line_to(dir_ / "data", "started");
  log_line_to(dir_ / "data", "two\nlines");
  std::string s = read(dir_ / "data" / "ostrolune.log");
  EXPECT_TRUE(std::regex_match(
      s, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] started\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] two\nlines\n)")))
      << s;
}

// The version is part of the pattern, so tests that use it must install the hook with "9.8.7".
const std::string kStamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] v9\.8\.7 )";

// An empty message ends the entry after the column, with no colon and no second line. A thread
// spawned without a name appears as "background", and the missing "sub" directory is created on
// the way.
TEST_F(LogTest, PanicEntries) {
  mark_main_thread();
  auto crash = dir_ / "sub" / "crash.log";
  install_crash_hook("9.8.7", crash);
  record_panic_at("src/x.cpp", 12, 5, "boom");
  record_panic_at("src/y.cpp", 3, 1, "");
  spawn_thread("", [] { record_panic_at("src/z.cpp", 1, 2, "quiet"); }).join();
  std::string s = read(crash);
  EXPECT_TRUE(std::regex_match(s, std::regex(kStamp + R"(\(main\): panicked at src/x\.cpp:12:5:\nboom\n)" +
                                             kStamp + R"(\(main\): panicked at src/y\.cpp:3:1\n)" + kStamp +
                                             R"(\(background\): panicked at src/z\.cpp:1:2:\nquiet\n)")))
      << s;
}

TEST_F(LogTest, ThrowingThreadWritesItsName) {
  auto crash = dir_ / "crash.log";
  install_crash_hook("9.8.7", crash);
  // The throw must stay on the line right after this one, because the entry is expected to name
  // the line of the lambda.
  int line = __LINE__ + 1;
  auto t = spawn_thread("tray-worker", [] { throw std::runtime_error("disk on fire"); });
  t.join();
  std::string s = read(crash);
  EXPECT_TRUE(std::regex_match(s, std::regex(kStamp + R"(\(tray-worker\): panicked at .*log_test\.cpp:)" +
                                             std::to_string(line) + R"(:\d+:\ndisk on fire\n)")))
      << s;
}

// The child must die by SIGSEGV itself, which proves that the handler passes the signal on after
// writing.
TEST_F(LogTest, FatalSignalWritesEntry) {
  auto crash = dir_ / "crash.log";
  EXPECT_EXIT(
      {
        install_crash_hook("9.8.7", crash);
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::string s = read(crash);
  EXPECT_TRUE(std::regex_search(s, std::regex(kStamp + R"(\(\w+\): panicked at .*\nfatal signal SIGSEGV\n)"))) << s;
}

// Recurses until the stack is gone; the volatile buffer keeps each frame and the depth check keeps
// the compiler from seeing an endless loop.
volatile int g_overflow_guard = 1 << 30;
// Adding to the result after the recursive call keeps it from being a tail call, which could
// otherwise become a loop that uses no stack.
[[gnu::noinline]] int overflow_stack(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth > g_overflow_guard) return frame[0];
  return overflow_stack(depth + 1) + frame[depth % sizeof frame];
}

// The handler can only write here if the overflowing thread has an alternate signal stack, so the
// spawned case shows that spawn_thread sets one up too.
TEST_F(LogTest, StackOverflowWritesEntry) {
  // On the main thread and on a thread of spawn_thread (2 MiB stack), where command bodies run.
  for (const bool spawned : {false, true}) {
    // Separate files keep the entry of the first pass from satisfying the search of the second.
    auto crash = dir_ / (spawned ? "crash-thread.log" : "crash-main.log");
    EXPECT_EXIT(
        {
          install_crash_hook("9.8.7", crash);
          if (spawned) {
            spawn_thread("deep-worker", [] { (void)overflow_stack(0); }).join();
          } else {
            (void)overflow_stack(0);
          }
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    std::string s = read(crash);
    EXPECT_TRUE(std::regex_search(s, std::regex(kStamp + R"(\()" + (spawned ? "deep-worker" : "\\w+") +
                                                R"(\): panicked at .*\nfatal signal SIGSEGV\n)")))
        << spawned << ": " << s;
  }
}

// Logs hold private things: with the usual umask they are still the user's alone.
TEST_F(LogTest, LogFilesAreTheUsersAlone) {
  log_line_to(dir_, "hello");
  record_panic_at("x.cpp", 1, 1, "");
  install_crash_hook("9.8.7", dir_ / "crash.log");
  record_panic_at("x.cpp", 1, 1, "boom");
  for (const char* name : {"ostrolune.log", "crash.log"}) {
    auto info = files::file_info(dir_ / name);
    ASSERT_TRUE(info) << name;
    // The mask leaves the nine permission bits, which must be exactly read and write for the
    // owner.
    EXPECT_EQ(info->permissions & 0777u, 0600u) << name;
  }
}

// regex_match covers the whole file, so a second entry, written for the SIGABRT that follows,
// would fail the test.
TEST_F(LogTest, TerminateWritesOneEntry) {
  auto crash = dir_ / "crash.log";
  EXPECT_EXIT(
      {
        install_crash_hook("9.8.7", crash);
        try {
          throw std::logic_error("unhandled thing");
        } catch (...) {
          // Called inside the catch block, where the exception is still the current one and its
          // text can be had.
          std::terminate();
        }
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string s = read(crash);
  EXPECT_TRUE(std::regex_match(s, std::regex(kStamp + R"(\(\w+\): panicked at .*:\nuncaught exception: unhandled thing\n)")))
      << s;
}

}  // namespace
}  // namespace ostl::core
