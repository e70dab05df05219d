#include "updates/updates.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "common/testing.hpp"
#include "core/encode.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "platform/updater.hpp"
#include "platform/tray.hpp"
#include "runner/runner.hpp"
#include "runner/store_test_app.hpp"

namespace ostl::updates {
namespace {

namespace fs = std::filesystem;
using common::testing::read;
using common::testing::write;

constexpr const char* kVersion = OSTL_VERSION;  // the running version
// These texts are written out again rather than shared with the code, so a change of wording there
// shows up as a failing test.
constexpr const char* kFailed = "Couldn't check for updates right now. Are you online?";
constexpr const char* kFailedStatus = "Couldn't check for updates. Are you online?";
constexpr const char* kInstallFailed = "The update didn't install. Ostrolune will try again later.";

// An Ed25519 key made for the test, and its public half in the context's text form.
struct TestKey {
  // Owned by this object and freed in its destructor, so a TestKey must not be copied: both copies
  // would free the same key.
  EVP_PKEY* pkey = nullptr;
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestKey() { EVP_PKEY_free(pkey); }
  // Builds the key text in two layers: the inner base64 holds 2 + 8 + 32 = 42 bytes, ending with
  // the raw public key, and the outer base64 wraps a comment line and that inner line.
  std::string public_text() const {
    unsigned char raw[32];
    // Goes in as the size of the buffer and comes back as the length written.
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(pkey, raw, &n);
    const std::string blob = std::string("Ed") + std::string(8, '\x07') + std::string(reinterpret_cast<char*>(raw), n);
    return core::encode::base64("untrusted comment: test key\n" + core::encode::base64(blob) + "\n");
  }
  // The signature covers a statement made of version, platform and package hash, not the package
  // itself. Tests can therefore sign one combination and offer another.
  std::string sign(const std::string& version, const std::string& platform, const std::string& package) const {
    const std::string statement = platform::update_statement(version, platform, core::hash::sha256_hex(package));
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 hashes the message itself. For the same reason the
    // statement is signed in a single call, not fed in pieces.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(statement.data()), statement.size());
    EVP_MD_CTX_free(ctx);
    return core::encode::base64(std::string(reinterpret_cast<char*>(sig), n));
  }
};

// A .tar.gz holding `files` (name -> bytes), made with tar.
std::string make_package(const fs::path& scratch, const std::map<std::string, std::string>& files) {
  const fs::path dir = scratch / "pkg-src";
  // Cleared first, so files from an earlier call don't linger in the folder. The archive file is
  // reused too, which is why its bytes are returned and not its path.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // With -C the names are stored relative to the source folder, so "ostrolune" sits at the top of
  // the archive.
  std::vector<std::string> argv = {"tar", "-c", "-z", "-f", (scratch / "pkg.tar.gz").string(), "-C", dir.string()};
  for (const auto& [name, bytes] : files) {
    write(dir / name, bytes);
    argv.push_back(name);
  }
  core::ProcessSpec spec;
  spec.argv = argv;
  auto ran = core::run_process(spec);
  // A failed tar marks the test as failed, but the function still goes on to read the archive.
  EXPECT_TRUE(ran && ran->exit_code == 0);
  return read(scratch / "pkg.tar.gz");
}

// The update feed and its package on 127.0.0.1.
struct FeedServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::string feed;
  std::string package;
  int package_status = 200;
  // How the package is sent: whole with its true length, cut short after half of the announced
  // length, or chunked with no length announced, where its size only shows as the bytes arrive.
  enum class Body { whole, cut_short, chunked } body = Body::whole;
  std::atomic<int> feed_requests{0};
  std::string package_accept;
  std::function<void()> feed_gate;  // runs before the feed is answered

  FeedServer() {
    server.Get("/feed.json", [this](const httplib::Request&, httplib::Response& res) {
      ++feed_requests;
      std::function<void()> gate;
      {
        // The gate is copied out and called without the lock. A gate may block, and the test must
        // still be able to take mu meanwhile; holding it here would lock up both sides.
        std::lock_guard g(mu);
        gate = feed_gate;
      }
      if (gate) gate();
      // The feed is read after the gate has let go, so a test may change it while the request
      // waits.
      std::lock_guard g(mu);
      res.set_content(feed, "application/json");
    });
    server.Get("/pkg.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(mu);
      // Kept so that a test can see which content type the updater asked for.
      package_accept = req.get_header_value("Accept");
      res.status = package_status;
      const std::string bytes = package;
      if (body == Body::whole) {
        res.set_content(bytes, "application/octet-stream");
      } else if (body == Body::cut_short) {
        // Announces the full size but sends half: a package of 1,000 bytes is announced as 1,000
        // and 500 are sent. The second call gets an offset above 0 and ends the transfer.
        res.set_content_provider(bytes.size(), "application/octet-stream",
                                 [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;  // the connection ends half-way
                                   sink.write(bytes.data(), bytes.size() / 2);
                                   return true;
                                 });
      } else {
        res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
          if (offset >= bytes.size()) {
            sink.done();
            return true;
          }
          // Sends at most 1,024 bytes at a time: 2,500 bytes go out as 1,024, 1,024 and 452, and
          // the next call reports the end.
          sink.write(bytes.data() + offset, std::min<size_t>(1024, bytes.size() - offset));
          return true;
        });
      }
    });
    // The system picks a free port, so test runs side by side don't collide. url() is only
    // meaningful once this has run.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // Bound before listening: connections made meanwhile wait in the backlog.
  }
  ~FeedServer() {
    // Stopping comes first, because it makes the listening call return; joining before that would
    // wait for good.
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Takes the signature as given and doesn't check it against the version or the package, which
  // lets tests publish mismatched feeds.
  void set_feed(const std::string& version, const std::string& signature, const std::string& platform = "linux-x86_64",
                const std::string& notes = "Faster and smaller.") {
    nlohmann::ordered_json j;
    j["version"] = version;
    j["notes"] = notes;
    j["platforms"][platform] = {{"url", url("/pkg.tar.gz")}, {"signature", signature}};
    std::lock_guard g(mu);
    feed = j.dump();
  }
};

// Thrown by the stand-in for the restart, as the real one never returns.
struct Restarted {
  // Both are read at the moment of the restart, so they show what the new program would have
  // found.
  std::string program_bytes;
  std::string marker;
};

// Every test gets a fresh app, server, key and scratch folder, as gtest builds a new fixture for
// each.
struct UpdatesTest : ::testing::Test {
  runner::testing::ClockApp t;
  FeedServer feed;
  TestKey key;
  common::testing::TempDir scratch;
  fs::path program;
  std::string restart_error;  // what the stand-in answers when it does not "restart"
  // The package size limit, 1,048,576 bytes unless a test changes it. Like the endpoints and the
  // restart error, it is read through the hook, so a change applies to the next check or install.
  std::uint64_t cap = 1u << 20;
  std::vector<std::string> endpoints;
  std::string new_package;

  void SetUp() override {
    // Has to come before updates_of(), which looks this object up.
    t.app->states().manage<Updates>(std::string(kVersion));
    program = scratch.path() / "bin" / "ostrolune";
    write(program, "old program");
    endpoints = {feed.url("/feed.json")};
    // The hook runs each time updater_config() builds the settings, for checks and for installs
    // alike, and reads the fixture's fields at that moment.
    updates_of(*t.app).set_configure([this](platform::UpdaterConfig& c) {
      c.endpoints = endpoints;
      c.pubkey = key.public_text();
      // The local server speaks plain HTTP, so that protocol has to be allowed here.
      c.protocols = "http";
      // Fixed, so the feed entry and the signature agree whatever machine runs the test.
      c.platform = "linux-x86_64";
      c.max_package_bytes = cap;
      c.program = program;
      // Stands in for the restart: a set restart_error comes back as a failed start, otherwise the
      // throw leaves install_update, which doesn't catch it, just as a real restart would not come
      // back.
      c.restart = [this](const fs::path& p) -> std::string {
        if (!restart_error.empty()) return restart_error;
        throw Restarted{read(p), read(t.app_data() / "updated.txt")};
      };
    });
    new_package = make_package(scratch.path(), {{"ostrolune", "new program 0.3.0"}});
  }
  void offer(const std::string& package) {
    std::lock_guard g(feed.mu);
    feed.package = package;
  }
  // Publishes a matching set of package, version and signature. It uses new_package as it is now,
  // so it must be called again if that changes.
  void offer_signed(const std::string& version) {
    offer(new_package);
    feed.set_feed(version, key.sign(version, "linux-x86_64", new_package));
  }
  Updates& u() { return updates_of(*t.app); }
  std::string log() const { return read(t.app_data() / "ostrolune.log"); }
};

TEST_F(UpdatesTest, StartsEmptyWithItsKeys) {
  // Comparing the exact text pins the order of the keys, the nulls for unset values and the 0 for
  // a check that has not run.
  EXPECT_EQ(core::dump_compact(status_to_json(u().status())),
            std::string(R"({"current":")") + kVersion + R"(","checking":false,"ready":null,"notes":null,"checkedAt":0,"error":null,"feed":true})");
}

// Covers an empty list, placeholders alone, a placeholder beside a real address, and a plain local
// address. Names under .invalid are reserved and don't resolve.
TEST(UpdateFeed, OnlyAnAddressThatCanResolveIsAFeed) {
  struct Case {
    std::vector<std::string> endpoints;
    bool feed;
  } cases[] = {
      {{}, false},
      {{"https://updates.ostrolune.invalid/latest.json", "https://invalid/x"}, false},
      {{"https://updates.ostrolune.invalid/latest.json", "https://example.org/latest.json"}, true},
      {{"http://127.0.0.1:8080/feed.json"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_update_feed(c.endpoints), c.feed) << c.endpoints.size();
}

// A build without a feed (updated by the system's packages): the tray item and every check say
// so, and nothing is asked of anyone.
TEST(UpdatesWithoutAFeed, TheTrayAndTheCheckSayWhereUpdatesComeFrom) {
  runner::testing::ClockApp t;
  // The false is the feed flag, which is given when Updates is made; that is why this test builds
  // its own app instead of using the fixture.
  t.app->states().manage<Updates>(std::string(kVersion), false);
  // Counts the runs of the hook. updater_config() would call it, so a count of 0 shows that not
  // even the settings for an updater were made.
  std::atomic<int> asked{0};
  updates_of(*t.app).set_configure([&](platform::UpdaterConfig& c) {
    ++asked;
    c.endpoints = {"http://127.0.0.1:1/feed.json"};
  });
  const std::string said = "Updates come with your distribution's packages.";
  EXPECT_EQ(no_feed_text(), said);
  EXPECT_EQ(menu_item_text(updates_of(*t.app).status()), said);
  // The tray action shows its answer as a notification, while the direct check below only returns
  // it, hence exactly one notification.
  update_tray_action(*t.app);
  EXPECT_EQ(check_for_updates(*t.app), said);
  {
    std::lock_guard g(t.desktop->mu);
    ASSERT_EQ(t.desktop->notifications.size(), 1u);
    EXPECT_EQ(t.desktop->notifications[0].second, said);
  }
  const UpdateStatus after = updates_of(*t.app).status();
  EXPECT_EQ(after.error, std::nullopt) << "no \"Are you online?\"";
  // The check returns before begin_check(), so neither a time nor an error is recorded.
  EXPECT_EQ(after.checked_at, 0);
  EXPECT_EQ(asked.load(), 0);
}

TEST_F(UpdatesTest, NewerVersionIsDownloadedVerifiedAndHeld) {
  // The first feed address does not answer; the second does.
  endpoints.insert(endpoints.begin(), "http://127.0.0.1:1/feed.json");
  offer_signed("0.3.0");
  // The clock is set in milliseconds and checked_at is in seconds, so 1,800,000,000,000 here
  // becomes 1,800,000,000 below.
  t.clock->set_unix_ms(1'800'000'000'000);
  EXPECT_EQ(check_for_updates(*t.app), "Version 0.3.0 is ready. It installs by itself while you're away, or restart now.");
  const UpdateStatus s = u().status();
  EXPECT_EQ(s.ready, "0.3.0");
  EXPECT_EQ(s.notes, "Faster and smaller.");
  EXPECT_EQ(s.checked_at, 1'800'000'000);
  EXPECT_FALSE(s.checking);
  EXPECT_FALSE(s.error);
  EXPECT_TRUE(u().has_pending());
  EXPECT_EQ(feed.package_accept, "application/octet-stream");
  EXPECT_NE(log().find("] update 0.3.0 downloaded\n"), std::string::npos);
  EXPECT_EQ(menu_item_text(s), "Restart to update (0.3.0)");
  // The updates folder must be open to its owner alone: all three owner bits set, and none for
  // group or others.
  auto perms = fs::status(t.app_data() / "updates").permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);

  // With an update held the feed is not asked again.
  t.clock->advance(std::chrono::seconds(100));
  // begin_check() answers early when `ready` is set, so the request count stays at 1 and
  // checked_at does not move although 100 seconds have passed.
  EXPECT_EQ(check_for_updates(*t.app), "Version 0.3.0 is ready. Restart Ostrolune to finish updating.");
  EXPECT_EQ(feed.feed_requests.load(), 1);
  EXPECT_EQ(u().status().checked_at, 1'800'000'000);
}

TEST_F(UpdatesTest, SameOrOlderVersionIsTheNewest) {
  // The running version itself, the patch before it, a pre-release of it (which ranks below the
  // release) and an older minor version. Each is properly signed, so only the version comparison
  // can turn it down.
  for (const std::string& version : {std::string(kVersion), std::string("0.2.52"), std::string("0.2.53-rc.1"), std::string("0.1.99")}) {
    SCOPED_TRACE(version);
    offer_signed(version);
    // Moves the clock so that checked_at has to change in every round; finding nothing new still
    // counts as a check.
    t.clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(check_for_updates(*t.app), "You have the newest version.");
    EXPECT_FALSE(u().status().ready);
    EXPECT_FALSE(u().has_pending());
    EXPECT_EQ(u().status().checked_at, t.clock->now_unix());
  }
}

// Each case spoils one thing in an offer that would otherwise work, so the expected log text can
// be tied to that one cause.
TEST_F(UpdatesTest, EveryFailureTakesTheOnePathAndHoldsNothing) {
  // A proper package with other contents, so its hash differs from that of new_package.
  const std::string other = make_package(scratch.path(), {{"ostrolune", "something else"}});
  struct Case {
    const char* name;
    std::function<void(UpdatesTest&)> arrange;
    const char* log_part;
  };
  const Case cases[] = {
      {"bad signature",
       [](UpdatesTest& f) {
         f.offer(f.new_package);
         // Has the 64 bytes of a real signature, so it is refused for its value and not for its
         // length.
         f.feed.set_feed("0.3.0", core::encode::base64(std::string(64, 'x')));
       },
       "signature"},
      {"signed for another version",
       [](UpdatesTest& f) {
         f.offer(f.new_package);
         // A real signature by the right key, but the statement it covers names 0.3.1 while the
         // feed says 0.3.0. An older or other release must not pass under a new number.
         f.feed.set_feed("0.3.0", f.key.sign("0.3.1", "linux-x86_64", f.new_package));
       },
       "signature"},
      {"signed for another platform",
       [](UpdatesTest& f) {
         f.offer(f.new_package);
         f.feed.set_feed("0.3.0", f.key.sign("0.3.0", "windows-x86_64", f.new_package));
       },
       "signature"},
      {"wrong digest",
       [&other](UpdatesTest& f) {
         f.offer(f.new_package);
         // Version and platform agree here; only the package hash in the signed statement belongs
         // to other bytes.
         f.feed.set_feed("0.3.0", f.key.sign("0.3.0", "linux-x86_64", other));
       },
       "signature"},
      {"404",
       [](UpdatesTest& f) {
         f.offer_signed("0.3.0");
         // The feed itself still answers, so the failure comes from the download, as the
         // backquotes in the expected text show.
         f.feed.package_status = 404;
       },
       "`Download request failed with status: 404 Not Found`"},
      {"cut-short body",
       [](UpdatesTest& f) {
         f.offer_signed("0.3.0");
         f.feed.body = FeedServer::Body::cut_short;
       },
       "update check failed: `"},
      {"over the size cap, announced",
       [](UpdatesTest& f) {
         f.offer_signed("0.3.0");
         // One byte below the package size, the smallest excess there can be.
         f.cap = f.new_package.size() - 1;
       },
       "larger than"},
      {"over the size cap, chunked",
       [](UpdatesTest& f) {
         f.offer_signed("0.3.0");
         // No length is announced this time, so the limit has to hold on the bytes received.
         f.feed.body = FeedServer::Body::chunked;
         f.cap = f.new_package.size() - 1;
       },
       "larger than"},
      {"no entry for this platform",
       [](UpdatesTest& f) {
         f.offer(f.new_package);
         // The signature is right for linux-x86_64, but the entry is filed under another
         // platform's name, so the lookup finds nothing.
         f.feed.set_feed("0.3.0", f.key.sign("0.3.0", "linux-x86_64", f.new_package), "windows-x86_64");
       },
       "no entry for linux-x86_64"},
      {"unreachable feed", [](UpdatesTest& f) { f.endpoints = {"http://127.0.0.1:1/feed.json"}; }, "update check failed: "},
      {"feed is not JSON",
       [](UpdatesTest& f) {
         std::lock_guard g(f.feed.mu);
         f.feed.feed = "<html>";
       },
       "not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so everything an earlier case may have changed is put back
    // before the next is arranged.
    feed.package_status = 200;
    feed.body = FeedServer::Body::whole;
    cap = 1u << 20;
    endpoints = {feed.url("/feed.json")};
    c.arrange(*this);
    // Gives each case its own time, so the checked_at test below can't pass on the value left by
    // the case before.
    t.clock->advance(std::chrono::seconds(7));
    EXPECT_EQ(check_for_updates(*t.app), kFailed);
    const UpdateStatus s = u().status();
    EXPECT_EQ(s.error, kFailedStatus);
    EXPECT_FALSE(s.ready);
    EXPECT_FALSE(s.checking);
    EXPECT_EQ(s.checked_at, t.clock->now_unix());
    EXPECT_FALSE(u().has_pending());
    const std::string text = log();
    // The log grows over the cases; the last match is the line of this case, and the expected part
    // is looked for from there on.
    const auto line = text.rfind("update check failed: ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(text.find(c.log_part, line), std::string::npos) << text.substr(line);
  }
}

TEST_F(UpdatesTest, ASecondCallWhileCheckingAnswersAtOnce) {
  offer_signed(kVersion);
  // `entered` tells the test that the request has arrived, and `release` lets it go on. The second
  // is shared because the gate is copied and a plain future can't be.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  {
    std::lock_guard g(feed.mu);
    feed.feed_gate = [&entered, released] {
      // A promise can be set only once, so this gate must serve a single request; it is removed
      // below before the first one is released.
      entered.set_value();
      released.wait();
    };
  }
  auto first = std::async(std::launch::async, [&] { return check_for_updates(*t.app); });
  // From here the first check is surely inside its request, so the assertions that follow don't
  // depend on timing.
  entered.get_future().wait();
  EXPECT_TRUE(u().status().checking);
  EXPECT_EQ(menu_item_text(u().status()), "Checking for updates\u2026");
  EXPECT_EQ(check_for_updates(*t.app), "Already checking\u2026");
  {
    std::lock_guard g(feed.mu);
    feed.feed_gate = nullptr;
  }
  release.set_value();
  EXPECT_EQ(first.get(), "You have the newest version.");
  // One request in all: the second call was answered from the status without asking the feed.
  EXPECT_EQ(feed.feed_requests.load(), 1);
}

TEST_F(UpdatesTest, ACheckSendsTwoStatusEventsToMain) {
  offer_signed(kVersion);
  const std::string events = runner::testing::run_and_read_events(*t.app, "\"checking\":false", [&] {
    (void)check_for_updates(*t.app);
  });
  // The version is spelled out in this text and in the markers further down, so these have to
  // agree with OSTL_VERSION.
  const auto first = events.find("event: update-status\ndata: {\"current\":\"0.2.53\",\"checking\":true,\"ready\":null");
  ASSERT_NE(first, std::string::npos) << events;
  // The search starts at the first event, which proves the order: first `checking` raised, then
  // the finished status with its time.
  EXPECT_NE(events.find("\"checking\":false,\"ready\":null,\"notes\":null,\"checkedAt\":" +
                            std::to_string(t.clock->now_unix()) + ",\"error\":null,\"feed\":true}",
                        first),
            std::string::npos)
      << events;
}

TEST_F(UpdatesTest, InstallReplacesTheProgramAndRestarts) {
  offer_signed("0.3.0");
  // "Version 0.3.0" is 13 characters long, so the comparison covers just the start of the answer.
  ASSERT_EQ(check_for_updates(*t.app).substr(0, 13), "Version 0.3.0");
  try {
    (void)install_update(*t.app, false);
    FAIL() << "no restart";
  } catch (const Restarted& r) {
    EXPECT_EQ(r.program_bytes, "new program 0.3.0");
    // "shown" because the install was not quiet, then the version that was running before. The
    // marker is already there when the restart happens.
    EXPECT_EQ(r.marker, "shown\n0.2.53\n");
  }
  EXPECT_EQ(read(program), "new program 0.3.0");
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(log().find("] installing update 0.3.0\n"), std::string::npos);
  // Nothing is left beside the program or in the private folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(t.app_data() / "updates" / "unpack"));
}

// Bytes in the regular files under `dir` (not following links), leaving out `except`.
std::uint64_t bytes_under(const fs::path& dir, const fs::path& except = {}) {
  std::uint64_t total = 0;
  // Errors end the walk instead of throwing, so a folder that doesn't exist counts as 0 bytes.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // `except` is compared as a path text, so it has to be spelled the way the walk spells it: the
    // folder joined with the name.
    if (it->path() != except && it->is_regular_file(kind) && !it->is_symlink(kind)) total += it->file_size(kind);
  }
  return total;
}

// A real install: the new program really replaces this process (execv keeps its id and runs no
// destructor). The package's program is a script that starts this test binary again, which then
// reports what the install left, sweeps as the program's start does, and reports again.
TEST_F(UpdatesTest, ARealInstallLeavesNothingBehind) {
  // The test body has three roles, chosen by the environment, and they stand in the reverse of the
  // order they run in: without a stage it starts a child, "install" performs the update in that
  // child, and "after" is the same process once the new program has taken over.
  const char* stage = std::getenv("OSTL_UPDATE_STAGE");
  const char* report = std::getenv("OSTL_UPDATE_REPORT");
  if (stage && std::string_view(stage) == "after") {
    const fs::path old_program = std::getenv("OSTL_UPDATE_PROGRAM");
    const fs::path work = std::getenv("OSTL_UPDATE_WORK");
    // Measured before the sweep, then again in the report line after it, so the two can be
    // compared with the number of bytes the sweep says it freed.
    const auto beside = bytes_under(old_program.parent_path(), old_program), in_work = bytes_under(work);
    const auto freed = platform::sweep_update_leftovers(work, old_program);
    write(report, fmt::format("{} {} {} {} {}\n", beside, in_work, bytes_under(old_program.parent_path(), old_program),
                              bytes_under(work), freed));
    // The restart ran no destructors, so the temporary folders of the install stage are still
    // there and are removed by hand. The report lies in the parent's folder and survives.
    for (const char* leaked : {"OSTL_UPDATE_SCRATCH", "OSTL_UPDATE_HOME"}) fs::remove_all(std::getenv(leaked));
    return;
  }
  if (stage && std::string_view(stage) == "install") {
    // 4 MiB, large enough for a left-over copy of the old program to stand out in the byte counts.
    constexpr std::size_t kOldProgram = 4u << 20;
    write(program, std::string(kOldProgram, 'o'));
    // Raised to 8 MiB because the package carries 1 MiB of random bytes, which don't compress and
    // would go over the usual limit of 1 MiB.
    cap = 8u << 20;
    // The script passes its arguments on, so the test binary starts with the same filter, runs
    // this test again and finds the stage "after" in its environment.
    new_package = make_package(scratch.path(), {{"ostrolune", "#!/bin/sh\nexec \"$OSTL_UPDATE_BINARY\" \"$@\"\n"},
                                                {"share/data.bin", core::hash::random_bytes(1u << 20)}});
    offer_signed("0.3.0");
    ASSERT_EQ(check_for_updates(*t.app).substr(0, 13), "Version 0.3.0");
    // Replaces the hook from SetUp with one that leaves c.restart alone, so the updater does its
    // real restart. The environment set below has to be in place before that, as the new program
    // inherits it.
    updates_of(*t.app).set_configure([this](platform::UpdaterConfig& c) {
      c.endpoints = endpoints;
      c.pubkey = key.public_text();
      c.protocols = "http";
      c.platform = "linux-x86_64";
      c.max_package_bytes = cap;
      c.program = program;
    });
    ::setenv("OSTL_UPDATE_STAGE", "after", 1);
    ::setenv("OSTL_UPDATE_PROGRAM", program.c_str(), 1);
    ::setenv("OSTL_UPDATE_WORK", (t.app_data() / "updates").c_str(), 1);
    ::setenv("OSTL_UPDATE_SCRATCH", scratch.path().c_str(), 1);
    ::setenv("OSTL_UPDATE_HOME", t.dir.path().c_str(), 1);
    // When the install works, this call doesn't return. Otherwise the message goes into the
    // report, where the parent fails to read five numbers and prints the text.
    const std::string message = install_update(*t.app, false);
    write(report, "the install returned: " + message + "\n");
    FAIL() << message;
  }
  // This process runs the two stages as a child of its own.
  const fs::path report_file = scratch.path() / "report.txt";
  core::ProcessSpec spec;
  spec.argv = {platform::running_program().string(), "--gtest_filter=UpdatesTest.ARealInstallLeavesNothingBehind"};
  spec.env_set = {{"OSTL_UPDATE_STAGE", "install"},
                  {"OSTL_UPDATE_REPORT", report_file.string()},
                  {"OSTL_UPDATE_BINARY", platform::running_program().string()}};
  // Keeps a child that hangs from blocking the test run.
  spec.timeout = std::chrono::seconds(60);
  auto ran = core::run_process(spec);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  const std::string text = read(report_file);
  std::uint64_t beside = 0, in_work = 0, beside_after = 0, in_work_after = 0, freed = 0;
  // The five numbers are the bytes beside the program and in the updates folder before the sweep,
  // the same two after it, and what the sweep freed.
  ASSERT_EQ(std::sscanf(text.c_str(), "%lu %lu %lu %lu %lu", &beside, &in_work, &beside_after, &in_work_after, &freed), 5)
      << text;
  // The old program's link waits for the next start; the package and the unpacked files do not.
  EXPECT_EQ(in_work, 0u) << "bytes in the updates folder after the restart";
  // At most the size of the old program may remain beside the new one until the next sweep.
  EXPECT_LE(beside, 4u << 20) << "bytes beside the program after the restart";
  EXPECT_EQ(beside_after, 0u) << "bytes beside the program after the start's sweep";
  EXPECT_EQ(in_work_after, 0u);
  // The sweep has to account for exactly the bytes that the two counts found.
  EXPECT_EQ(freed, beside + in_work);
  std::printf("a real install left %llu bytes beside the program and %llu in the updates folder; the next start "
              "swept them to %llu\n",
              static_cast<unsigned long long>(beside), static_cast<unsigned long long>(in_work),
              static_cast<unsigned long long>(beside_after + in_work_after));
}

// Every case passes the check and is then spoiled between download and install, so the refusal has
// to come from the install step.
TEST_F(UpdatesTest, FailedInstallsLeaveTheProgramAndSaySo) {
  struct Case {
    const char* name;
    std::function<void(UpdatesTest&)> arrange;
    const char* log_part;
  };
  const Case cases[] = {
      {"the new program can't start", [](UpdatesTest& f) { f.restart_error = "exec failed"; }, "exec failed"},
      {"the package changed after the download",
       [](UpdatesTest& f) {
         auto p = f.u().take_pending();
         // Flips one bit in the middle of the held package. It was sound when it was downloaded,
         // so this shows that the install verifies it again.
         p->package[p->package.size() / 2] ^= 1;
         f.u().put_pending(std::move(*p));
       },
       "signature"},
      {"a downgrade, validly signed",
       [](UpdatesTest& f) {
         auto p = f.u().take_pending();
         // Version and signature are changed together and agree with the package, so only the
         // comparison with the running version is left to refuse it.
         p->info.version = "0.2.50";
         p->info.signature = f.key.sign("0.2.50", "linux-x86_64", p->package);
         f.u().put_pending(std::move(*p));
       },
       "not newer"},
      {"no program in the package",
       [](UpdatesTest& f) {
         const std::string pkg = make_package(f.scratch.path(), {{"README", "hello"}});
         auto p = f.u().take_pending();
         p->package = pkg;
         // Signed afresh for the new bytes, so the signature holds and the missing program is what
         // fails.
         p->info.signature = f.key.sign("0.3.0", "linux-x86_64", pkg);
         f.u().put_pending(std::move(*p));
       },
       "holds no program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart_error.clear();
    offer_signed("0.3.0");
    // Starts each case from a bare status. A `ready` left over would make the check below answer
    // early and download nothing.
    u().set_status(*t.app, UpdateStatus{kVersion});
    ASSERT_EQ(check_for_updates(*t.app).substr(0, 13), "Version 0.3.0");
    c.arrange(*this);
    EXPECT_EQ(install_update(*t.app, false), kInstallFailed);
    EXPECT_EQ(read(program), "old program");
    // A single entry beside the program means that no backup or half-written file stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(t.app_data() / "updated.txt"));
    const UpdateStatus s = u().status();
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.error, kInstallFailed);
    EXPECT_FALSE(u().has_pending());
    const std::string text = log();
    const auto line = text.rfind("update install failed: ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(text.find(c.log_part, line), std::string::npos) << text.substr(line);
    // A failed install gives up its package, so trying again has nothing to work with until
    // another check.
    EXPECT_EQ(install_update(*t.app, false), "There's no update to install yet.");
  }
}

TEST_F(UpdatesTest, InstallWaitsForFileJobsWhenAsked) {
  EXPECT_EQ(install_update(*t.app, false), "There's no update to install yet.");
  offer_signed("0.3.0");
  (void)check_for_updates(*t.app);
  // Pretends that a file job is running. The refused install has to put the package back and stop
  // before the marker is written, as the lines below confirm.
  runner::raise_busy_jobs(*t.app);
  EXPECT_EQ(install_update(*t.app, false), "Ostrolune is still working on some files. Try again when it's done.");
  runner::lower_busy_jobs(*t.app);
  EXPECT_TRUE(u().has_pending());
  EXPECT_EQ(u().status().ready, "0.3.0");
  EXPECT_FALSE(fs::exists(t.app_data() / "updated.txt"));
  EXPECT_EQ(read(program), "old program");
}

TEST_F(UpdatesTest, TimerChecksEverySixHoursAndInstallsOnlyWhileTheUserIsAway) {
  offer_signed(kVersion);
  t.clock->set_unix_ms(1'800'000'000'000);
  update_check_cycle(*t.app);  // checkedAt 0: the first cycle checks
  EXPECT_EQ(feed.feed_requests.load(), 1);
  // One second short of the interval, 21,599 seconds after the first check, so the request count
  // must stay at 1. The single second added further down completes the 21,600.
  t.clock->advance(std::chrono::seconds(kCheckEverySeconds - 1));
  update_check_cycle(*t.app);
  EXPECT_EQ(feed.feed_requests.load(), 1);
  offer_signed("0.3.0");
  t.clock->advance(std::chrono::seconds(1));
  // The check of this cycle finds the update; the user hasn't been away (the idle time is unknown).
  update_check_cycle(*t.app);
  EXPECT_EQ(feed.feed_requests.load(), 2);
  EXPECT_EQ(u().status().ready, "0.3.0");

  auto set_idle = [&](std::optional<std::uint64_t> ms) {
    std::lock_guard g(t.desktop->mu);
    t.desktop->idle_ms = ms;
  };
  // 899,999 milliseconds, one short of being away, so nothing is installed.
  set_idle(kAwayMs - 1);
  update_check_cycle(*t.app);
  set_idle(kAwayMs);
  // Now the user is away long enough, but a running file job alone must hold the install back.
  runner::raise_busy_jobs(*t.app);
  update_check_cycle(*t.app);
  runner::lower_busy_jobs(*t.app);
  EXPECT_EQ(read(program), "old program");
  EXPECT_TRUE(u().has_pending());
  EXPECT_EQ(feed.feed_requests.load(), 2);  // with an update ready the timer doesn't check

  // With the job gone and the idle time still at 900,000, the same call goes through to the
  // install.
  try {
    update_check_cycle(*t.app);
    FAIL() << "no quiet install";
  } catch (const Restarted& r) {
    // "hidden" records that this was a quiet install, unlike the "shown" of one the user asked
    // for.
    EXPECT_EQ(r.marker, "hidden\n0.2.53\n");
    EXPECT_EQ(r.program_bytes, "new program 0.3.0");
  }
}

}  // namespace
}  // namespace ostl::updates
