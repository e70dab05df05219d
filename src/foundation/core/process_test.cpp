/*
 * Runs real system programs such as sh, cat and sleep through the child process functions and
 * checks their output, exit codes, signals and timing. Where a test has to know that a child
 * really runs, the child leaves a marker file in a temporary folder and the test polls for it. A
 * stop is state shared by the whole process, so the tests that call stop_all_children call
 * allow_children_again afterwards; otherwise later runs would be refused. Time limits in the
 * checks are upper bounds that stay well below the children's own sleeps.
 */
#include "core/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/process_os.hpp"

namespace ostl::core {
namespace {

using namespace std::chrono_literals;

TEST(RunProcess, CapturesBothStreamsAndExitCode) {
  auto r = run_process({.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->signal, 0);
  EXPECT_FALSE(r->timed_out);
}

TEST(RunProcess, ArgumentsAreNotParsedByAShell) {
  // printf repeats its format for each argument, so three arguments give three pieces ending in
  // "|". A shell in between would have expanded $HOME and run the echo.
  auto r = run_process({.argv = {"printf", "%s|", "a b", "$HOME", ";echo x"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$HOME|;echo x|");
}

// The child fills stdout completely before it touches stderr, so a reader that took the streams
// one after the other in the wrong order would hang. The timeout turns such a hang into a failure.
TEST(RunProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
  // 1 MiB to each stream, far more than a pipe buffer holds.
  auto r = run_process({.argv = {"sh", "-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"},
                        .timeout = 20s});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out.size(), 1048576u);
  EXPECT_EQ(r->err.size(), 1048576u);
}

TEST(RunProcess, StdinIsDevNullOrText) {
  // cat ends only at the end of its input, so its return shows that stdin was not left open.
  auto none = run_process({.argv = {"cat"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->out, "");
  EXPECT_EQ(none->exit_code, 0);
  // Large enough to need several writes, which checks that the remainder is carried over
  // correctly.
  std::string big(300000, 'x');
  auto fed = run_process({.argv = {"wc", "-c"}, .stdin_text = big});
  ASSERT_TRUE(fed);
  // Parsed as a number because some versions of wc pad the count with spaces.
  EXPECT_EQ(std::atol(fed->out.c_str()), 300000);
  // A child that never reads its input must not block or kill us.
  auto ignored = run_process({.argv = {"true"}, .stdin_text = std::string(1 << 20, 'y')});
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->exit_code, 0);
}

// Covers a variable added, one removed and one inherited. The form ${NAME-unset} prints "unset"
// only when the variable is missing, not when it is empty, so a variable merely blanked would fail
// here.
TEST(RunProcess, EnvironmentAndFolder) {
  setenv("OSTL_TEST_DROP", "drop", 1);
  setenv("OSTL_TEST_KEEP", "keep", 1);
  auto r = run_process({.argv = {"sh", "-c", "echo \"$OSTL_TEST_NEW|${OSTL_TEST_DROP-unset}|$OSTL_TEST_KEEP\"; pwd"},
                        .env_set = {{"OSTL_TEST_NEW", "new value"}},
                        .env_unset = {"OSTL_TEST_DROP"},
                        .cwd = std::filesystem::path("/tmp")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "new value|unset|keep\n/tmp\n");
}

TEST(RunProcess, TimeoutKillsTheGroup) {
  auto t0 = std::chrono::steady_clock::now();
  // The grandchild keeps the pipes open; only a kill of the whole group ends it.
  auto r = run_process({.argv = {"sh", "-c", "sleep 30 & sleep 30"}, .timeout = 200ms});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  // The shell leads the group, so the same SIGKILL ends it too and shows up as its signal.
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_LT(took, 5s);
}

// Two runs block in threads of their own while this thread stops them, so the stop has to reach
// more than one entry on the list.
TEST(RunProcess, AStopEndsEveryRunningChildAndStartsNoMore) {
  auto dir = files::make_temp_dir("ostl-stop-");
  ASSERT_TRUE(dir) << dir.error();
  std::vector<std::future<std::expected<ProcessResult, std::string>>> runs;
  for (int i = 0; i < 2; ++i) {
    const std::string marker = (*dir / ("started" + std::to_string(i))).string();
    runs.push_back(std::async(std::launch::async, [marker] {
      // The grandchild holds the pipes too: the stop has to end the whole group.
      return run_process({.argv = {"sh", "-c", "touch \"$1\"; sleep 30 & sleep 30", "sh", marker}, .timeout = 60s});
    }));
  }
  // The stop must come only when both shells run; earlier it could refuse a run instead of ending
  // it.
  auto started = [&] { return std::filesystem::exists(*dir / "started0") && std::filesystem::exists(*dir / "started1"); };
  for (auto until = std::chrono::steady_clock::now() + 10s; !started() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(started());
  EXPECT_FALSE(stop_requested());

  const auto t0 = std::chrono::steady_clock::now();
  stop_all_children();
  for (auto& run : runs) {
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    auto r = run.get();
    ASSERT_TRUE(r) << r.error();
    // SIGKILL without timed_out tells the stop apart from the 60 s timeout, which kills with the
    // same signal.
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_FALSE(r->timed_out);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(stop_requested());
  auto refused = run_process({.argv = {"true"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kStoppingText);

  detail::allow_children_again();
  EXPECT_TRUE(run_process({.argv = {"true"}}));
  std::filesystem::remove_all(*dir);
}

TEST(RunProcess, SignalReported) {
  // $$ is the shell's own id, so the direct child itself ends by the signal and not by an exit
  // code.
  auto r = run_process({.argv = {"sh", "-c", "kill -TERM $$"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_EQ(r->exit_code, -1);
}

// A bare name goes through the PATH search and a name with a slash is checked directly; both give
// the same text. An empty argv is an error as well.
TEST(RunProcess, NotFound) {
  auto a = run_process({.argv = {"ostl-no-such-program-xyz"}});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "not found");
  auto b = run_process({.argv = {"/nonexistent/dir/prog"}});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "not found");
  EXPECT_FALSE(run_process({.argv = {}}));
}

TEST(FindOnPath, Lookups) {
  auto sh = find_on_path("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute());
  EXPECT_EQ(sh->filename(), "sh");
  EXPECT_FALSE(find_on_path("ostl-no-such-program-xyz"));
  // Without its own check an empty name would be joined to each folder of PATH.
  EXPECT_FALSE(find_on_path(""));
  // A full path is found as itself.
  const std::string interpreter = shell_command_argv("")[0];
  EXPECT_EQ(find_on_path(interpreter), std::filesystem::path(interpreter));
}

TEST(RunningProcess, ReadsLinesWaitsAndStops) {
  auto sh = find_on_path("sh");
  ASSERT_TRUE(sh);
  // "rest" has no line feed, so read_line could not return it. It is read after the wait on
  // purpose: the pipe keeps its data when the writer has ended.
  auto talk = RunningProcess::start(*sh, {"-c", "printf 'one\\ntwo\\nrest'; exit 3"}, environment_entries());
  ASSERT_TRUE(talk) << talk.error();
  EXPECT_EQ(talk->read_line(10s), "one");
  EXPECT_EQ(talk->read_line(10s), "two");
  EXPECT_EQ(talk->wait(10s), 3);
  EXPECT_EQ(talk->rest_of_output(), "rest");

  // The given list is the whole environment, without PATH; echo is built into the shell and needs
  // none.
  auto env_seen = RunningProcess::start(*sh, {"-c", "echo \"$OSTL_ONLY\""}, {"OSTL_ONLY=this"});
  ASSERT_TRUE(env_seen);
  EXPECT_EQ(env_seen->read_line(10s), "this");

  // exec puts sleep in the shell's place under the same pid, so the SIGTERM reaches sleep itself.
  auto quiet = RunningProcess::start(*sh, {"-c", "exec sleep 30"}, environment_entries());
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->read_line(50ms), std::nullopt);  // nothing within the limit
  EXPECT_EQ(quiet->wait(50ms), std::nullopt);
  ASSERT_TRUE(quiet->request_stop());
  // SIGTERM is 15, so the code is 143.
  EXPECT_EQ(quiet->wait(10s), 128 + SIGTERM);

  EXPECT_FALSE(RunningProcess::start("/nonexistent/dir/prog", {}, {}));
}

TEST(RunWithLimit, ExitCodesAndAMissingProgram) {
  struct Case {
    std::vector<std::string> argv;
    int code;
  };
  // The last case is ended by signal 9 and so reads as 128 + 9 = 137.
  for (const Case& c : std::vector<Case>{{{"true"}, 0}, {{"sh", "-c", "exit 3"}, 3}, {{"sh", "-c", "kill -9 $$"}, 137}}) {
    auto r = run_with_limit({.argv = c.argv}, std::chrono::seconds(10));
    ASSERT_TRUE(r) << c.argv.back();
    ASSERT_TRUE(r->exit_code) << c.argv.back();
    EXPECT_EQ(*r->exit_code, c.code) << c.argv.back();
    EXPECT_FALSE(process_running(r->pid));  // reaped
  }
  auto missing = run_with_limit({.argv = {"ostl-no-such-program"}}, std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  // The system's own text here, where run_process says "not found".
  EXPECT_EQ(missing.error(), files::errno_text(ENOENT));
}

TEST(RunWithLimit, AChildPastTheLimitGoesOnAndIsReapedWhenItEnds) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_with_limit({.argv = {"sleep", "1"}}, std::chrono::milliseconds(200));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->exit_code);
  // Less than the 1 s the child sleeps, so the call can't have waited for its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_TRUE(process_running(r->pid));
  // Once it ends nobody but its own reaper can collect it: no zombie stays behind.
  for (int i = 0; i < 500 && process_running(r->pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(process_running(r->pid));
}

TEST(RunWithLimit, InheritsNoDescriptorsAndGetsTheAddedVariables) {
  std::FILE* file = std::fopen("/dev/null", "r");  // opened without close-on-exec
  ASSERT_NE(file, nullptr);
  const int leaked = fileno(file);
  // 0 to 2 exist in every child as its standard streams, so only a higher number can show a leak.
  ASSERT_GE(leaked, 3);
  // Each check has its own exit code: 5 for a descriptor that came through, 6 for a variable that
  // is missing or altered.
  const std::string script = "[ -e /proc/self/fd/" + std::to_string(leaked) +
                             " ] && exit 5; [ \"$OSTL_ADDED\" = 'a b' ] || exit 6; exit 0";
  auto r = run_with_limit({.argv = {"sh", "-c", script}, .env_set = {{"OSTL_ADDED", "a b"}}}, std::chrono::seconds(10));
  std::fclose(file);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
}


// Waits up to 10 s for `done`.
template <class F>
bool within_10s(F done) {
  // Asks before looking at the clock, so a condition that already holds returns without a sleep.
  for (auto until = std::chrono::steady_clock::now() + 10s; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool exists(const std::filesystem::path& p) {
  // With an error code the call doesn't throw; a failed look counts as not there yet.
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// A child that marks `<base>.up` once it runs, then waits for `<base>.go` and marks `<base>.alive`:
// only a child that was not ended meanwhile answers.
std::vector<std::string> answering_child(const std::filesystem::path& base) {
  // The sixth field of /proc/<pid>/stat is the session id, so five fields are skipped before it.
  // The file <base>.up thus says both that the child runs and which session it is in.
  return {"sh", "-c", "read -r _ _ _ _ _ sid _ < /proc/$$/stat; echo $sid > \"$1.up\"; while [ ! -e \"$1.go\" ]; do sleep 0.02; done; touch \"$1.alive\"",
          "sh", base.string()};
}
// An empty <base>.go is enough, since the child tests only that it exists. The child looks every
// 0.02 s, so a living one answers long before the 10 s are over.
bool answers_after(const std::filesystem::path& base) {
  std::FILE* go = std::fopen((base.string() + ".go").c_str(), "w");
  if (go) std::fclose(go);
  return within_10s([&] { return exists(base.string() + ".alive"); });
}

TEST(RunWithLimit, AStopDuringTheWatchEndsTheChildButOnePastTheLimitOutlivesIt) {
  auto dir = files::make_temp_dir("ostl-limit-");
  ASSERT_TRUE(dir) << dir.error();
  // Separate names keep the marker files of the two children apart.
  const auto past_base = *dir / "past", watched_base = *dir / "watched";
  auto past = run_with_limit({.argv = answering_child(past_base)}, 100ms);
  ASSERT_TRUE(past);
  ASSERT_FALSE(past->exit_code);
  // The call blocks for as long as it watches, so it runs in another thread while this one sends
  // the stop.
  auto watched = std::async(std::launch::async, [&] { return run_with_limit({.argv = answering_child(watched_base)}, 30s); });
  ASSERT_TRUE(within_10s([&] { return exists(watched_base.string() + ".up"); }));
  stop_all_children();
  // The watched child is ended long before its limit...
  ASSERT_EQ(watched.wait_for(5s), std::future_status::ready);
  auto w = watched.get();
  ASSERT_TRUE(w) << w.error();
  // 137: the stop came through as a normal result, not as an error.
  EXPECT_EQ(w->exit_code, 128 + SIGKILL);
  // ...and the one past its limit is the user's: it still runs and answers.
  EXPECT_TRUE(answers_after(past_base)) << "the child past its limit was ended with the program";
  detail::allow_children_again();
  std::filesystem::remove_all(*dir);
}

TEST(StartDetached, TheProgramHasASessionOfItsOwnAndOutlivesAStop) {
  auto dir = files::make_temp_dir("ostl-detached-");
  ASSERT_TRUE(dir) << dir.error();
  const auto base = *dir / "child";
  auto pid = start_detached({.argv = answering_child(base)});
  ASSERT_TRUE(pid) << pid.error();
  const std::string up = base.string() + ".up";
  // Waits for content and not just for the file, because the shell creates it before echo writes
  // the session id.
  ASSERT_TRUE(within_10s([&] {
    std::error_code ec;
    const auto n = std::filesystem::file_size(up, ec);
    return !ec && n > 0;
  }));
  // Its session id is its own pid: no signal for this program's session or group reaches it.
  std::FILE* f = std::fopen(up.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int sid = 0;
  EXPECT_EQ(std::fscanf(f, "%d", &sid), 1);
  std::fclose(f);
  EXPECT_EQ(sid, *pid);
  stop_all_children();
  // The answer comes after the stop, so the child was still running when it was sent and was not
  // ended by it.
  EXPECT_TRUE(answers_after(base));
  detail::allow_children_again();
  // Reaped by its own waiter once it ended: no zombie stays.
  EXPECT_TRUE(within_10s([&] { return !process_running(*pid); }));
  // A missing program is reported as by run_process, unlike in run_with_limit.
  auto missing = start_detached({.argv = {"ostl-no-such-program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not found");
  std::filesystem::remove_all(*dir);
}

}  // namespace
}  // namespace ostl::core
