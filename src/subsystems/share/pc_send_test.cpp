/*
 * Runs the real send against a small HTTP server on the loopback address that plays the other PC.
 * The stub records the uploads and answers the polls as each test tells it to, while a clock that
 * skips sleeps lets a full round of polling finish quickly. The fixture's send() runs the whole
 * job on the test's own thread, checks what holds after each send, and returns the one history
 * entry for the test to compare.
 */
#include "share/pc_send.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "common/testing.hpp"
#include "core/clock.hpp"
#include "runner/runner.hpp"
#include "share/share.hpp"

namespace ostl::share {
namespace {

using common::testing::TempDir;
using common::testing::write;

// Real time, except that sleeping only moves this clock on: the 2 s between polls cost nothing.
class SkipClock final : public core::Clock {
 public:
  std::int64_t now_unix() const override { return now_unix_ms() / 1000; }
  std::int64_t now_unix_ms() const override { return real_.now_unix_ms() + slept_ms_; }
  std::chrono::steady_clock::time_point steady_now() const override {
    // Moves on with the skipped sleeps too, so both kinds of time agree on how much has passed.
    return real_.steady_now() + std::chrono::milliseconds(slept_ms_.load());
  }
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds d,
                const std::function<bool()>& pred) override {
    // Waits on a condition variable still take real time; only sleep_for is skipped.
    return real_.wait_for(lock, cv, d, pred);
  }
  void sleep_for(std::chrono::milliseconds d) override { slept_ms_ += d.count(); }
  std::int64_t slept_ms() const { return slept_ms_; }

 private:
  core::RealClock real_;
  std::atomic<std::int64_t> slept_ms_ = 0;
};

// The other PC's phone routes, answering as each test sets them.
struct PeerStub {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // The handlers run on the server's threads, so they change the records and the poll count under
  // this lock.
  std::mutex mu;
  struct Got {
    // target is the request target as it came, escapes included, while batch, total and name are
    // decoded parameters.
    std::string path, target, body, pc, batch, total, name;
  };
  std::vector<Got> uploads;
  int polls = 0;
  int upload_status = 200;
  // Gets the number of the poll, counted from 0, and returns a status and a body. By default the
  // first poll is already accepted.
  std::function<std::pair<int, std::string>(int)> poll_answer = [](int) {
    return std::pair{200, std::string(R"({"status":"accepted"})")};
  };

  PeerStub() {
    auto upload = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(mu);
      // Recorded before the status is set, so a refused upload counts as well.
      uploads.push_back({req.path, req.target, req.body, req.get_header_value("x-ostrolune-pc"),
                         req.get_param_value("batch"), req.get_param_value("total"), req.get_param_value("name")});
      res.status = upload_status;
      res.set_content(R"({"ok":true})", "application/json");
    };
    server.Post("/api/send", upload);
    server.Post("/api/text", upload);
    server.Get("/api/batch", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard g(mu);
      auto [status, body] = poll_answer(polls++);
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Binding comes before the thread starts, so the port the system picked is known and addr()
    // can be used once the constructor is done.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~PeerStub() {
    // stop() makes the listening call return; without it the join would wait forever.
    server.stop();
    thread.join();
  }
  std::string addr() const { return fmt::format("127.0.0.1:{}", port); }
};

struct PcSendTest : ::testing::Test {
  TempDir dir;
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::shared_ptr<SkipClock> clock = std::make_shared<SkipClock>();
  std::unique_ptr<shell::App> app;
  PeerStub peer;

  void SetUp() override {
    app = common::testing::make_sim_app(desktop, dir.path(), clock);
    // The send looks Share up in the app's states, so it has to be there before the first send.
    Share s;
    s.pc_id = "sender";
    app->states().manage<Share>(std::move(s));
  }

  std::filesystem::path file(const std::string& name, std::string_view bytes) {
    write(dir.path() / "files" / name, bytes);
    return dir.path() / "files" / name;
  }
  // Expects an empty history beforehand, since it checks for exactly one entry afterwards; a test
  // that sends twice clears it in between.
  HistoryEntry send(PcSend s) {
    s.peer_name = "Den";
    // A test that wants another address, such as a closed port, sets it itself; otherwise the stub
    // is the peer.
    if (s.peer_addr.empty()) s.peer_addr = peer.addr();
    share_send_to_pc(*app, std::move(s));
    // The send ran on this thread, so its busy marker must be gone by now.
    EXPECT_EQ(runner::busy_jobs(*app), 0u);
    auto history = app->states().get<Share>().with([](Share& sh) { return sh.history; });
    EXPECT_EQ(history.size(), 1u);
    // The outcome is also the notification.
    EXPECT_FALSE(desktop->notifications.empty());
    if (!desktop->notifications.empty() && !history.empty()) {
      EXPECT_EQ(desktop->notifications.back().second, history[0].text);
    }
    return history.empty() ? HistoryEntry{} : history[0];
  }
};

TEST_F(PcSendTest, FilesThenTheTextInOneBatchThenTheAnswer) {
  const std::string big(300'000, 'x');
  const auto a = file("a b&c.txt", "first");
  const auto b = file("photo.jpg", big);
  // The folder and the missing file are skipped and not counted: two files and the text give the
  // total of 3 checked below.
  const auto entry = send({.paths = {a, dir.path() / "files", dir.path() / "gone.txt", b}, .text = "  see you \n"});
  EXPECT_EQ(entry.text, "Sent to Den.");
  EXPECT_TRUE(entry.ok);
  ASSERT_EQ(peer.uploads.size(), 3u);
  const auto& batch = peer.uploads[0].batch;
  // random_token(8) comes out as 16 characters.
  EXPECT_EQ(batch.size(), 16u);
  for (const auto& u : peer.uploads) {
    EXPECT_EQ(u.batch, batch);
    EXPECT_EQ(u.total, "3");
    EXPECT_EQ(u.pc, pc_name());
  }
  EXPECT_EQ(peer.uploads[0].path, "/api/send");
  // Looks at the raw target, as the decoded name couldn't show that the space and the ampersand
  // were escaped. A bare ampersand would have ended the name parameter at "a b".
  EXPECT_NE(peer.uploads[0].target.find("&name=a%20b%26c.txt"), std::string::npos) << peer.uploads[0].target;
  EXPECT_EQ(peer.uploads[0].body, "first");
  EXPECT_EQ(peer.uploads[1].name, "photo.jpg");
  EXPECT_EQ(peer.uploads[1].body, big);
  EXPECT_EQ(peer.uploads[2].path, "/api/text");
  EXPECT_EQ(peer.uploads[2].body, "  see you \n");  // sent as typed
  EXPECT_EQ(peer.polls, 1);
  EXPECT_EQ(clock->slept_ms(), 2000);  // the first poll comes 2 s after the last upload
}

TEST_F(PcSendTest, OutcomesOfTheAnswer) {
  struct Case {
    const char* name;
    std::function<std::pair<int, std::string>(int)> answer;
    std::string message;
    bool ok;
    int polls;
  };
  const Case cases[] = {
      {"declined at once", [](int) { return std::pair{200, std::string(R"({"status":"declined"})")}; },
       "Den said no thanks.", false, 1},
      {"gone throughout", [](int) { return std::pair{200, std::string(R"({"status":"gone"})")}; }, "Den didn't answer.",
       false, 90},
      {"failed and unreadable polls use up tries",
       [](int n) {
         // One way for a poll to be no answer after another: an error status despite a good body,
         // broken JSON, a status that isn't a string, no status, and one that isn't final. The
         // sixth poll is accepted, hence 6 polls.
         const std::pair<int, std::string> answers[] = {
             {500, R"({"status":"accepted"})"}, {200, "not json"}, {200, R"({"status":1})"}, {200, R"({"x":1})"},
             {200, R"({"status":"waiting"})"}, {200, R"({"status":"accepted"})"}};
         // Polls after the sixth would get the last answer again, so the index stays inside the
         // array.
         return answers[std::min(n, 5)];
       },
       "Sent to Den.", true, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The app and the stub are shared by the cases, so the history and the poll count start afresh
    // for each.
    app->states().get<Share>().with([](Share& s) { s.history.clear(); });
    peer.polls = 0;
    peer.poll_answer = c.answer;
    const auto entry = send({.text = "hello"});
    EXPECT_EQ(entry.text, c.message);
    EXPECT_EQ(entry.ok, c.ok);
    EXPECT_EQ(peer.polls, c.polls);
  }
}

TEST_F(PcSendTest, FailuresEndTheSendAtOnce) {
  const auto a = file("a.txt", "A");
  const auto b = file("b.txt", "B");
  // Refused upload: nothing further is sent or polled.
  peer.upload_status = 409;
  auto entry = send({.paths = {a, b}, .text = "t"});
  EXPECT_EQ(entry.text, "Couldn't reach Den: http status: 409");
  EXPECT_FALSE(entry.ok);
  // Only a.txt was tried: neither b.txt nor the text followed the refusal.
  EXPECT_EQ(peer.uploads.size(), 1u);
  EXPECT_EQ(peer.polls, 0);
}

TEST_F(PcSendTest, TextFailureAndUnreachablePeer) {
  peer.upload_status = 500;
  auto entry = send({.text = "only text"});
  // A failed text gives the bare error, without the "Couldn't reach" that a failed file puts in
  // front.
  EXPECT_EQ(entry.text, "http status: 500");
  app->states().get<Share>().with([](Share& s) { s.history.clear(); });
  // A port nobody listens on.
  std::string closed;
  {
    // The stub takes a free port and gives it up at the end of the block, which leaves an address
    // that refuses connections.
    PeerStub gone;
    closed = gone.addr();
  }
  entry = send({.paths = {file("a.txt", "A")}, .peer_addr = closed});
  EXPECT_EQ(entry.text, "Couldn't reach Den: io: Connection refused");
}

// A proxy named in the environment would take the files off this network, or nowhere: here it
// is a port nobody listens on, and the batch still reaches the peer.
TEST_F(PcSendTest, GoesStraightToThePeerPastAnyProxyTheEnvironmentNames) {
  std::string closed;
  {
    PeerStub gone;
    closed = gone.addr();
  }
  const std::string proxy = "http://" + closed;
  // The last argument replaces a value already set in the environment.
  for (const char* var : {"http_proxy", "ALL_PROXY"}) ::setenv(var, proxy.c_str(), 1);
  const auto entry = send({.paths = {file("a.txt", "A")}, .text = "hi"});
  // Unset before the checks, so that a failing ASSERT can't leave the proxy in place for later
  // tests.
  for (const char* var : {"http_proxy", "ALL_PROXY"}) ::unsetenv(var);
  EXPECT_EQ(entry.text, "Sent to Den.");
  ASSERT_EQ(peer.uploads.size(), 2u);
  EXPECT_EQ(peer.uploads[0].body, "A");
  EXPECT_EQ(peer.uploads[1].body, "hi");
  EXPECT_EQ(peer.polls, 1);
}

TEST_F(PcSendTest, NothingToSendMakesNoRequest) {
  std::filesystem::create_directories(dir.path() / "folder");
  // The text holds a space, a newline, a tab and an ideographic space, so the white space test has
  // to know more than ASCII.
  const auto entry = send({.paths = {dir.path() / "folder", dir.path() / "missing"}, .text = " \n\t\u3000"});
  EXPECT_EQ(entry.text, "Nothing to send");
  EXPECT_FALSE(entry.ok);
  EXPECT_TRUE(peer.uploads.empty());
  EXPECT_EQ(peer.polls, 0);
}

}  // namespace
}  // namespace ostl::share
