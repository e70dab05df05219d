/*
 * Runs a real page server on a loopback port and checks its answers from the client's side:
 * refusals, commands, event streams, files with ranges, page lookup, security headers and limits.
 * The fixture starts the server over an in-memory asset table, and its command handler answers
 * from a separate runtime. Ordinary requests go through the HTTP client; StreamReader holds an
 * event stream open on its own thread, and RawSocket sends what that client can't. Streams have to
 * show their first ": ok" before a test emits events, because that is the sign that the
 * subscription exists. Every open stream must be ended, by closing the hub or stopping the server,
 * before its reader thread can be joined.
 */
#include "shell/page_server.hpp"
#include "shell/csp.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/net.hpp"
#include "core/process.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/runtime.hpp"
#include "shell/test_support.hpp"

namespace ostl::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kCsp;
using testing::kHashes;

// The key holds ">" and "/", so it can't stand in a URL as it is: an unescaped "/" would split it
// into two path segments. asset_url therefore passes it through pct.
constexpr const char* kKey = "rB7ws>qQ3dEkxP0v/4uZ";  // 20 characters of Z85
const std::string kMain = "<!doctype html><title>main</title>";
const std::string kGallery = "<!doctype html><title>gallery</title>";
// Two placeholders on one page, so that a test can tell one nonce per placeholder from one nonce
// per page.
const std::string kFlash = "<style nonce=\"__OSTL_NONCE__\">a{}</style><style nonce=\"__OSTL_NONCE__\">b{}</style>";
const std::string kScript = "export const x = 1;";
// The tag is in capitals because tag names are case-insensitive in HTML: the script's nonce must
// still be sorted apart from the style's.
const std::string kMixed = "<SCRIPT type=\"module\" nonce=\"__OSTL_NONCE__\">x()</SCRIPT><style nonce=\"__OSTL_NONCE__\">a{}</style>";

// Percent-encodes everything but letters, digits and "-_.~", so a whole file path becomes a single
// URL segment: "/tmp/a b" turns into "%2Ftmp%2Fa%20b".
std::string pct(std::string_view s) {
  std::string out;
  // The bytes are taken as unsigned char because std::isalnum is undefined for negative values,
  // and so that a byte past 127 formats as two hex digits.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Each test gets its own server, hub, scope and runtime, so windows, streams and allowed files
// don't carry over from one test to the next.
class PageServerTest : public ::testing::Test {
 protected:
  // Builds the table and configuration, then starts the server. A failed start is a fatal failure
  // here, so GoogleTest skips the test body instead of running it against port 0.
  void SetUp() override {
    auto table = std::make_shared<MapAssetTable>(
        std::map<std::string, std::string, std::less<>>{{"/index.html", kMain},
                                                        {"/gallery.html", kGallery},
                                                        {"/flash.html", kFlash},
                                                        {"/mixed.html", kMixed},
                                                        {"/assets/main-Ab12Cd34.js", kScript}},
        kHashes);
    PageServerConfig config;
    config.key = kKey;
    config.assets = table;
    config.csp = kCsp;
    config.scope = &scope;
    config.windows = {"main", "wheel", "gallery", "search", "flash"};
    // Answers from another thread, as command tasks do.
    config.invoke = [this](Call&& call) {
      // The call is moved into the task because the handler returns before the answer exists;
      // call.respond then runs on a runtime thread. The command names are the fixture's own: any
      // name not listed takes the error branch.
      runtime.spawn([call = std::move(call)] {
        if (call.command == "echo") {
          call.respond(Json{{"args", Json::parse(call.args_json)}, {"window", call.window}});
        } else if (call.command == "settings_get") {
          call.respond(Json{{"settings", Json::object()}});
        } else if (call.command == "nothing") {
          // A null result is still a success: it reaches the client as status 200 with the JSON
          // text "null".
          call.respond(Json());
        } else {
          // An error value becomes a 422 whose plain-text body is this message.
          call.respond(std::unexpected(std::string("That clip is gone")));
        }
      });
    };
    server = std::make_unique<PageServer>(std::move(config), hub);
    auto started = server->start();
    ASSERT_TRUE(started) << started.error();
    port = *started;
    host = fmt::format("127.0.0.1:{}", port);
    origin = "http://" + host;
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the name, which is why TearDown has to remove the folder.
    dir = fs::temp_directory_path() / fmt::format("ostl-shell-{}-{}", core::current_process_id(), ::testing::UnitTest::GetInstance()->random_seed());
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The streams are ended before the server is stopped. Some tests have already closed the hub
    // or stopped the server themselves, so both calls must bear being made twice.
    hub.close_all();
    server->stop();
    fs::remove_all(dir);
  }

  // The read time-out turns a server that never answers into an empty result, which the
  // ASSERT_TRUE after each request catches, instead of a test that hangs.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers keyed(std::string window = "main") {
    return {{"X-Ostrolune-Key", kKey}, {"X-Ostrolune-Window", window}};
  }
  // The asset protocol takes its key from the path, not from a header: "/asset/<key>/<absolute
  // path>", each of the two escaped into one segment. Passing another key gives the refusal case.
  std::string asset_url(const fs::path& p, std::string key = kKey) {
    return "/asset/" + pct(key) + "/" + pct(p.string());
  }

  std::mutex wait_mu;
  std::condition_variable wait_cv;
  Runtime runtime{2};
  AssetScope scope;
  EventHub hub;
  // Declared after the runtime, the scope and the hub, so it is destroyed before them: the
  // configuration holds a plain pointer to the scope, the server was given a reference to the hub,
  // and the handler spawns on the runtime.
  std::unique_ptr<PageServer> server;
  std::uint16_t port = 0;
  std::string host, origin;
  fs::path dir;
};

// Each set of headers is tried on a command and on the event stream, since both routes need the
// key and the loopback Host. Pages are then checked for the Host alone.
TEST_F(PageServerTest, RefusesWrongOrMissingKeyAndForeignHost) {
  auto c = client();
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  // The changed key keeps its 20 characters and differs in one of them, so a length check alone
  // would let it pass. The 19 and 21 character keys cover a comparison that stops at the shorter
  // text.
  std::string wrong = kKey;
  wrong[7] = 'x';
  // The Host must match in name and port. port + 1 is computed as an int, so even port 65535 gives
  // 65536, another number, and doesn't wrap to 0.
  const Case cases[] = {
      {"missing key", {{"X-Ostrolune-Window", "main"}}},
      {"wrong key", {{"X-Ostrolune-Key", wrong}}},
      {"key too short", {{"X-Ostrolune-Key", std::string(kKey).substr(0, 19)}}},
      {"key too long", {{"X-Ostrolune-Key", std::string(kKey) + "x"}}},
      {"foreign host", {{"X-Ostrolune-Key", kKey}, {"Host", fmt::format("evil.example:{}", port)}}},
      {"other port", {{"X-Ostrolune-Key", kKey}, {"Host", fmt::format("127.0.0.1:{}", port + 1)}}},
  };
  for (const auto& k : cases) {
    auto r = c.Post("/ipc/echo", k.headers, "{}", "application/json");
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, 403) << k.what;
    auto e = c.Get("/events", k.headers);
    ASSERT_TRUE(e) << k.what;
    EXPECT_EQ(e->status, 403) << k.what;
  }
  // Pages need no key but never go to a foreign host.
  auto page = c.Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  // The refusal must not carry the page either: kMain contains the word "main", so finding it
  // would mean that the page leaked into the 403.
  EXPECT_EQ(page->body.find("main"), std::string::npos);
  auto local = c.Get("/", {{"Host", fmt::format("localhost:{}", port)}});
  // "localhost" with the right port is accepted as a Host beside 127.0.0.1.
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 200);
}

// A label has to match one of the configured windows exactly, case included, and has to be given
// exactly once: two equal valid labels are refused too.
TEST_F(PageServerTest, OnlyTheProgramsWindowLabelsAreServed) {
  auto c = client();
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no label", {{"X-Ostrolune-Key", kKey}}, 403},
      {"empty label", keyed(""), 403},
      {"unknown label", keyed("bogus"), 403},
      {"label in capitals", keyed("MAIN"), 403},
      {"two labels", {{"X-Ostrolune-Key", kKey}, {"X-Ostrolune-Window", "main"}, {"X-Ostrolune-Window", "main"}}, 403},
      {"main", keyed("main"), 200},
      {"flash", keyed("flash"), 200},
  };
  for (const auto& k : cases) {
    auto r = c.Post("/ipc/echo", k.headers, "{}", "application/json");
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    // Only the refused cases are tried on /events. An accepted one would open a stream that
    // doesn't finish, and this plain Get would wait on it.
    if (k.status == 403) {
      auto e = c.Get("/events", k.headers);
      ASSERT_TRUE(e) << k.what;
      EXPECT_EQ(e->status, 403) << k.what;
    }
  }
}

// Follows a command both ways: the body arrives as args_json, the label as window, and the
// handler's value comes back as compact JSON.
TEST_F(PageServerTest, CommandRoundTrip) {
  auto c = client();
  auto r = c.Post("/ipc/echo", keyed("gallery"), R"({"id":7,"paths":["a b"]})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, R"({"args":{"id":7,"paths":["a b"]},"window":"gallery"})");

  // An empty body must reach the handler as "{}": echo parses args_json, and an empty text is not
  // valid JSON.
  auto empty = c.Post("/ipc/echo", keyed(), "", "application/json");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, R"({"args":{},"window":"main"})");

  auto null = c.Post("/ipc/nothing", keyed(), "{}", "application/json");
  ASSERT_TRUE(null);
  EXPECT_EQ(null->status, 200);
  EXPECT_EQ(null->body, "null");

  // The fixture has no clip_copy, so it takes the handler's error branch: a 422 with the bare
  // message as text, not as a JSON string.
  auto failed = c.Post("/ipc/clip_copy", keyed(), "{}", "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 422);
  EXPECT_EQ(failed->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(failed->body, "That clip is gone");
}

// A page making small calls one after another on a kept connection: each answer's head and body
// go out together, not the body after the page's delayed acknowledgement of the head (40 ms a
// call on Linux).
TEST_F(PageServerTest, SmallAnswersOnAKeptConnectionAreNotHeldBack) {
  auto c = client();
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // as browsers send: the request is never what waits
  // The budget is 20 ms a call, 400 ms in all. Answers held back by 40 ms each would need about
  // 800 ms, so the limit lies well between the two.
  constexpr int kCalls = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    auto r = c.Post("/ipc/nothing", keyed(), "{}", "application/json");
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->body, "null");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, kCalls * 20ms) << "held back about 40 ms a call";
}

// A client reading one window's event stream on a thread of its own.
struct StreamReader {
  // Guards text and ended, which the reader thread writes and the test thread reads; cv is
  // notified after each change to either.
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  bool ended = false;
  // Has to be joined before the reader is destroyed, since destroying a joinable std::thread
  // terminates the program. The join returns only once the stream has ended.
  std::thread thread;

  // Opens the stream on a new thread. Port and headers are captured by value because the thread
  // outlives this call. Get blocks for as long as the stream is open, so the statements after it
  // mark its end, whether the server closed it, the request failed or 30 s passed in silence.
  void start(std::uint16_t port, httplib::Headers headers) {
    thread = std::thread([this, port, headers] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(30, 0);
      c.Get("/events", headers, [this](const char* data, std::size_t n) {
        std::lock_guard g(mu);
        text.append(data, n);
        cv.notify_all();
        // True asks the client to go on reading; false would cancel the request and end the stream
        // from this side.
        return true;
      });
      std::lock_guard g(mu);
      ended = true;
      cv.notify_all();
    });
  }
  // Searches all the text received so far, so an event that came before the call counts, and one
  // split over two reads is still found. False after 10 s.
  bool wait_for(std::string_view needle) {
    std::unique_lock g(mu);
    return cv.wait_for(g, 10s, [&] { return text.find(needle) != std::string::npos; });
  }
  // Returns a copy made under the lock, because the reader thread may be appending at the same
  // moment.
  std::string snapshot() {
    std::lock_guard g(mu);
    return text;
  }
  bool wait_end() {
    std::unique_lock g(mu);
    return cv.wait_for(g, 10s, [&] { return ended; });
  }
};

// Both streams must have shown ": ok" before anything is emitted: an event sent before a window
// has subscribed would not reach it, and the exact comparisons below would fail.
TEST_F(PageServerTest, EventsReachOnlyTheirWindow) {
  StreamReader main_stream, gallery_stream;
  main_stream.start(port, keyed("main"));
  gallery_stream.start(port, keyed("gallery"));
  ASSERT_TRUE(main_stream.wait_for(": ok\n\n"));
  ASSERT_TRUE(gallery_stream.wait_for(": ok\n\n"));

  hub.emit_to("main", "clip-changed", R"({"id":1})");
  hub.emit_to("gallery", "saved-changed", "null");
  hub.emit_all("theme", R"({"light":true})");
  // The theme event goes out last and to both windows, so it serves as a fence: once it has
  // arrived, whatever was sent to that stream earlier has arrived too. Comparing the whole text
  // then also shows that no event of the other window slipped in.
  ASSERT_TRUE(main_stream.wait_for("event: theme\ndata: {\"light\":true}\n\n"));
  ASSERT_TRUE(gallery_stream.wait_for("event: theme\ndata: {\"light\":true}\n\n"));

  auto main_text = main_stream.snapshot();
  auto gallery_text = gallery_stream.snapshot();
  EXPECT_EQ(main_text, ": ok\n\nevent: clip-changed\ndata: {\"id\":1}\n\nevent: theme\ndata: {\"light\":true}\n\n");
  EXPECT_EQ(gallery_text, ": ok\n\nevent: saved-changed\ndata: null\n\nevent: theme\ndata: {\"light\":true}\n\n");

  // Closing the hub ends the streams on the server's side.
  hub.close_all();
  EXPECT_TRUE(main_stream.wait_end());
  EXPECT_TRUE(gallery_stream.wait_end());
  main_stream.thread.join();
  gallery_stream.thread.join();
}

// Here the hub is not closed first: stopping the server has to end the stream by itself.
TEST_F(PageServerTest, EventStreamEndsWhenTheServerStops) {
  StreamReader s;
  s.start(port, keyed("search"));
  ASSERT_TRUE(s.wait_for(": ok\n\n"));
  server->stop();
  EXPECT_TRUE(s.wait_end());
  s.thread.join();
}

TEST_F(PageServerTest, AssetProtocolServesOnlyScopedFilesWithRanges) {
  auto inside = dir / "clip.mp4";
  auto outside = dir / "other.mp4";
  // Sixteen bytes, each the hex digit of its own offset, so a range can be read straight off the
  // body: bytes 2-5 are "2345". The two files are alike, so only the scope tells them apart.
  for (const auto& p : {inside, outside}) std::ofstream(p, std::ios::binary) << "0123456789abcdef";
  scope.allow(inside);
  auto c = client();

  // The file exists and the key is right, so this refusal comes from the scope.
  auto denied = c.Get(asset_url(outside));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 403);
  std::string wrong = kKey;
  wrong[0] = 'X';
  auto bad_key = c.Get(asset_url(inside, wrong));
  ASSERT_TRUE(bad_key);
  EXPECT_EQ(bad_key->status, 403);
  // A path that is not absolute is refused, although a file of that name is in scope.
  auto relative = c.Get("/asset/" + pct(kKey) + "/" + pct("clip.mp4"));
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->status, 403);

  auto whole = c.Get(asset_url(inside));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789abcdef");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
  // The same file by a path that is not canonical.
  auto dotted = c.Get(asset_url(dir / "sub" / ".." / "clip.mp4"));
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->status, 403) << "a missing folder in the path does not resolve";
  // With the folder in place the same URL resolves to the allowed clip.mp4 and is served. The
  // scope therefore goes by what the path resolves to on disk, not by its spelling.
  fs::create_directories(dir / "sub");
  dotted = c.Get(asset_url(dir / "sub" / ".." / "clip.mp4"));
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->status, 200);

  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/16"},
      {"bytes=10-", 206, "abcdef", "bytes 10-15/16"},
      {"bytes=-3", 206, "def", "bytes 13-15/16"},
      {"bytes=-40", 206, "0123456789abcdef", "bytes 0-15/16"},
      {"bytes=14-100", 206, "ef", "bytes 14-15/16"},
      {"bytes=15-15", 206, "f", "bytes 15-15/16"},
      {"bytes=16-", 416, "", "bytes */16"},
      {"bytes=99-120", 416, "", "bytes */16"},
      // First bytes past any 64-bit size are still ranges, and past the end.
      {"bytes=18446744073709551615-", 416, "", "bytes */16"},
      {"bytes=99999999999999999999-", 416, "", "bytes */16"},
      {"bytes=3-99999999999999999999", 206, "3456789abcdef", "bytes 3-15/16"},
      {"bytes=-99999999999999999999", 206, "0123456789abcdef", "bytes 0-15/16"},
  };
  for (const auto& k : cases) {
    auto r = c.Get(asset_url(inside), {{"Range", k.range}});
    ASSERT_TRUE(r) << k.range;
    EXPECT_EQ(r->status, k.status) << k.range;
    EXPECT_EQ(r->get_header_value("Content-Range"), k.content_range) << k.range;
    // The body of a 416 is left unchecked; its status and Content-Range are what matter.
    if (k.status == 206) {
      EXPECT_EQ(r->body, k.body) << k.range;
    }
  }
}

// A path is looked up after its query is dropped and its escapes are decoded; then a name without
// an extension finds its ".html" page. What matches nothing gets the main page with status 200,
// even when it looks like a script, as "/assets/x.js" does.
TEST_F(PageServerTest, PageLookupWithFallbacks) {
  auto c = client();
  const std::pair<const char*, std::string> cases[] = {
      {"/", kMain},
      {"/index.html", kMain},
      {"/gallery", kGallery},
      {"/gallery/", kGallery},
      {"/gallery.html", kGallery},
      {"/assets/x.js", kMain},
      {"/assets/main-Ab12Cd34.js", kScript},
      {"/assets/main%2DAb12Cd34.js", kScript},
      {"/assets/main-Ab12Cd34.js?v=1", kScript},
  };
  for (const auto& [path, body] : cases) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body, body) << path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  }
  auto js = c.Get("/assets/main-Ab12Cd34.js");
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The policy goes out with HTML pages only; a script carries none.
  EXPECT_FALSE(js->has_header("Content-Security-Policy"));
  auto page = c.Get("/gallery");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The expected header is built with the server's own origin and the table's hashes. Both nonce
  // lists are empty because this page has no placeholders. The frame-ancestors directive is added
  // after the result of build_csp.
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            build_csp(kCsp, origin, {}, {}, kHashes) + "; frame-ancestors 'none'");
}

// Without "/index.html" the last fallback is gone too, and the answer is a 404. Its text names the
// decoded path without the outer slashes: "/nothing%2Fhere/" becomes "nothing/here".
TEST(PageServer, MissingAssetWithoutMainPage) {
  EventHub hub;
  PageServerConfig config;
  config.key = kKey;
  config.assets = std::make_shared<MapAssetTable>();
  PageServer server(std::move(config), hub);
  auto port = server.start();
  ASSERT_TRUE(port);
  httplib::Client c("127.0.0.1", *port);
  auto r = c.Get("/nothing%2Fhere/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "asset not found: nothing/here");
}

// Loads the same page twice. The nonces must differ within a load and between loads, and the
// policy must list exactly the ones that stand in the body, in the order in which they appear.
TEST_F(PageServerTest, EveryPageLoadGetsFreshStyleNonces) {
  auto c = client();
  std::vector<std::string> seen;
  for (int load = 0; load < 2; ++load) {
    auto r = c.Get("/flash");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->body.find("__OSTL_NONCE__"), std::string::npos);
    std::regex nonce_attr(R"re(nonce="(\d+)")re");
    std::vector<std::string> nonces;
    for (std::sregex_iterator it(r->body.begin(), r->body.end(), nonce_attr), end; it != end; ++it) {
      nonces.push_back((*it)[1]);
    }
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
              build_csp(kCsp, origin, {}, nonces, kHashes) + "; frame-ancestors 'none'");
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] +
                                                                  "' 'nonce-" + nonces[1] + "'"),
              std::string::npos);
    seen.insert(seen.end(), nonces.begin(), nonces.end());
  }
  // Each load adds two nonces, so seen[0] and seen[1] come from the first and seen[2] and seen[3]
  // from the second. These lines compare the same tag across the two loads.
  EXPECT_NE(seen[0], seen[2]);
  EXPECT_NE(seen[1], seen[3]);
}

TEST_F(PageServerTest, ScriptNoncesGoToScriptSrc) {
  auto r = client().Get("/mixed.html");
  ASSERT_TRUE(r);
  std::smatch m;
  // The text after each nonce tells whose it is: ">x()" follows the script's and ">a" the style's.
  // The two captures go to build_csp as the script list and the style list, so swapped nonces
  // would fail the comparison.
  ASSERT_TRUE(std::regex_search(r->body, m, std::regex(R"re(nonce="(\d+)">x\(\).*nonce="(\d+)">a)re")));
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
            build_csp(kCsp, origin, {m[1]}, {m[2]}, kHashes) + "; frame-ancestors 'none'");
}

// Z85 keys may hold "%" followed by two hex digits, which the HTTP library decodes in headers.
TEST(PageServer, KeyWithPercentAndHexDigitsIsAccepted) {
  EventHub hub;
  Runtime runtime{1};
  PageServerConfig config;
  // The "%Bd" in this key is the case in point: decoded it becomes one byte, and 20 characters
  // shrink to 18. The server has to accept the key all the same.
  const std::string key = "f!%Bd6(UoT[MoY^7aiud";
  config.key = key;
  config.assets = std::make_shared<MapAssetTable>();
  // Answers at once on the thread that calls it, unlike the fixture's handler, so respond has to
  // work from within invoke as well.
  config.invoke = [](Call&& call) { call.respond(Json("ok")); };
  config.windows = {"main"};
  PageServer server(std::move(config), hub);
  auto port = server.start();
  ASSERT_TRUE(port);
  httplib::Client c("127.0.0.1", *port);
  auto good = c.Post("/ipc/x", {{"X-Ostrolune-Key", key}, {"X-Ostrolune-Window", "main"}}, "{}", "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  // This key differs only in the second hex digit after the "%", so the escaped part has to count
  // in the comparison.
  auto bad = c.Post("/ipc/x", {{"X-Ostrolune-Key", "f!%Bc6(UoT[MoY^7aiud"}}, "{}", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);
  server.stop();
}

// A bare client socket for requests the HTTP client can't make (slow, cut short, huge).
class RawSocket {
 public:
  // Owns the handle from here on. A negative handle means that the connection failed, which
  // connected() reports.
  explicit RawSocket(std::uint16_t port) : s_(core::net::connect_loopback(port)) {}
  ~RawSocket() { close(); }
  // Not copyable: two objects with one handle would both close it, and by then the system may have
  // given the number to another socket.
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  bool connected() const { return s_ >= 0; }
  core::net::SocketHandle handle() const { return s_; }
  // A socket may take only part of the text, so the rest is sent again until nothing is left.
  // False once the server no longer takes bytes, which several tests expect to happen midway.
  bool send(std::string_view text) {
    while (!text.empty()) {
      auto n = core::net::send_some(s_, text.data(), text.size());
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until `needle` arrives, the connection ends or 10 s pass; the text read so far.
  std::string read_until(std::string_view needle) {
    std::string text;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The whole text is searched on each round, so a needle split over two reads is found. Each
    // wait lasts at most 1 s, so the deadline is looked at again even when no data comes.
    while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (core::net::wait_readable(s_, 1s) != core::net::Wait::Ready) continue;
      auto n = core::net::receive_some(s_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }
  // Whether the server ended the connection within `limit` (end of stream or reset).
  bool ended_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[512];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Bytes that arrive before the end are read and dropped, and the remaining time is worked
      // out afresh each round, so a server that keeps sending can't stretch the limit.
      if (core::net::wait_readable(s_, left) != core::net::Wait::Ready) continue;
      if (core::net::receive_some(s_, buf, sizeof buf) <= 0) return true;
    }
  }
  // Setting the handle to -1 lets a test close the socket early without the destructor closing it
  // a second time.
  void close() {
    if (s_ >= 0) core::net::close_socket(s_);
    s_ = -1;
  }

 private:
  core::net::SocketHandle s_;
};

// The peak resident size of this process in KiB, and its reset to the current size.
std::uint64_t peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // VmHWM is the kernel's high-water mark of resident memory, given in kB. std::stoull skips the
    // blanks before the number and stops at the unit after it.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}
// On Linux this write sets VmHWM back to the current resident size; without it an earlier test's
// peak would hide the growth measured here.
bool reset_peak_rss() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// Announces a 100 MiB body without the key. The server runs inside this process, so the process's
// own peak memory shows whether the body was buffered.
TEST_F(PageServerTest, BodyWithoutTheKeyIsRefusedBeforeItIsRead) {
  constexpr std::size_t kBody = 100u << 20;
  ASSERT_TRUE(reset_peak_rss());
  const auto before = peak_rss_kib();
  RawSocket s(port);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.send(fmt::format("POST /ipc/settings_get HTTP/1.1\r\nHost: {}\r\nContent-Type: application/json\r\n"
                                 "Content-Length: {}\r\n\r\n", host, kBody)));
  std::atomic<std::size_t> sent{0};
  // The body is sent from a second thread so that the test can read the refusal while bytes are
  // still going out. The loop ends when the server closes the connection and a send fails; sent
  // counts whole chunks of 1 MiB.
  std::thread sender([&] {
    const std::string chunk(1u << 20, '[');
    while (sent < kBody && s.send(chunk)) sent += chunk.size();
  });
  const auto answer = s.read_until("\r\n\r\n");
  sender.join();
  const auto growth_kib = peak_rss_kib() - before;
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
  // Less than the whole body went out, so the connection was ended midway and the rest was not
  // merely read and discarded.
  EXPECT_LT(sent.load(), kBody);
  EXPECT_LT(growth_kib, 16u * 1024) << "peak memory grew by " << growth_kib << " KiB";
  std::printf("100 MiB body without the key: %zu bytes taken before the refusal, peak memory +%llu KiB\n",
              sent.load(), static_cast<unsigned long long>(growth_kib));
}

// The status line of the answer to `head` followed by `body`, read while the body is still being
// sent (a refusal comes before the body is read).
std::string status_of(std::uint16_t port, const std::string& head, const std::string& body) {
  RawSocket s(port);
  if (!s.send(head)) return "no connection";
  // The sender's result is ignored: it may well fail once the server has refused and closed, and
  // the status line is what counts. The join has to come before s goes away, since the thread uses
  // it.
  std::thread sender([&] { s.send(body); });
  auto answer = s.read_until("\r\n");
  sender.join();
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(PageServerTest, BodiesPastTheirCapAreRefused) {
  const std::string keys = fmt::format("Host: {}\r\nX-Ostrolune-Key: {}\r\nX-Ostrolune-Window: main\r\n", host, kKey);
  const std::string big(5u << 20, ' ');
  std::string chunked;
  // A chunk's size is written in hex: 65,536 bytes is 10000. The 5 MiB make 80 such chunks, and
  // the empty chunk after the loop ends the body.
  for (std::size_t at = 0; at < big.size(); at += 65536) chunked += fmt::format("10000\r\n{}\r\n", big.substr(at, 65536));
  chunked += "0\r\n\r\n";
  struct Case {
    const char* what;
    std::string head;
    const std::string* body;
    const char* status;
  };
  const std::string hello = "hello";
  // A command has a cap that 5 MiB exceeds. A page and an event stream take no body at all, so
  // five bytes are already too many for them.
  const Case cases[] = {
      {"a command past the cap", fmt::format("POST /ipc/echo HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n", keys, big.size()), &big,
       "HTTP/1.1 413 Payload Too Large"},
      // Without a length the cap holds while the body is read.
      {"a chunked command past the cap", fmt::format("POST /ipc/echo HTTP/1.1\r\n{}Transfer-Encoding: chunked\r\n\r\n", keys),
       &chunked, "HTTP/1.1 413 Payload Too Large"},
      {"a page with a body", fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nContent-Length: 5\r\n\r\n", host), &hello,
       "HTTP/1.1 413 Payload Too Large"},
      {"events with a body", fmt::format("GET /events HTTP/1.1\r\n{}Content-Length: 5\r\n\r\n", keys), &hello,
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& k : cases) EXPECT_EQ(status_of(port, k.head, *k.body), k.status) << k.what;
  // A body within the cap still goes through.
  auto fits = client().Post("/ipc/echo", keyed(), R"({"pad":")" + std::string(1u << 20, 'x') + R"("})", "application/json");
  // This body of a little over 1 MiB shows that the cap leaves room for large commands.
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
}

// Every request here gives its body two possible ends, and each reading would leave a different
// next request on the connection. The server must answer 400 and close, not choose one of them.
TEST_F(PageServerTest, ABodyWithoutOneClearEndIsRefusedAndTheConnectionEnds) {
  const std::string keys = fmt::format("Host: {}\r\nX-Ostrolune-Key: {}\r\nX-Ostrolune-Window: main\r\n", host, kKey);
  // What follows each body would read as a second request if the two ends were not refused.
  const std::string smuggled = fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n\r\n", host);
  // In "two lengths" the first says 2, just the "{}", which leaves the GET as a second request;
  // the other says 2 plus the GET's size, which makes the GET part of the body. Doubled braces in
  // a format string stand for single ones.
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"a length and a transfer coding",
       fmt::format("POST /ipc/echo HTTP/1.1\r\n{}Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n{}", keys, smuggled)},
      {"a transfer coding, then a length",
       fmt::format("POST /ipc/echo HTTP/1.1\r\n{}Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n{}", keys, smuggled)},
      {"two lengths", fmt::format("POST /ipc/echo HTTP/1.1\r\n{}Content-Length: 2\r\nContent-Length: {}\r\n\r\n{{}}{}", keys,
                                  2 + smuggled.size(), smuggled)},
      {"two lengths on a page", fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nContent-Length: 0\r\nContent-Length: {}\r\n\r\n{}",
                                            host, smuggled.size(), smuggled)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocket s(port);
    ASSERT_TRUE(s.send(c.request));
    const std::string answer = s.read_until("bad request");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    // The close matters as much as the status: on a connection left open, the bytes after the body
    // could still be taken for a request.
    EXPECT_TRUE(s.ended_within(5s));
  }
  // The same length twice is one length.
  RawSocket same(port);
  ASSERT_TRUE(same.send(fmt::format("POST /ipc/echo HTTP/1.1\r\n{}Content-Length: 2\r\nContent-Length: 2\r\n\r\n{{}}", keys)));
  EXPECT_TRUE(same.read_until("\r\n").starts_with("HTTP/1.1 200")) << "one length given twice";
}

// Holds 200 connections open with an unfinished request head and makes 100 ordinary calls beside
// them. Each call must succeed within 1 s, so waiting heads must not use up what serves complete
// requests.
TEST_F(PageServerTest, SlowSocketsDoNotStopCommands) {
  constexpr int kSlow = 200;
  std::vector<std::unique_ptr<RawSocket>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawSocket>(port));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("POST /ipc/settings_get HTTP/1.1\r\nHo");
  }
  // One more byte on each now and then, so that no per-read time-out ends them.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread trickle([&] {
    std::unique_lock lock(mu);
    // The wait returns false each time 200 ms pass without done being set, and the loop then sends
    // another byte to every socket. It returns true, ending the thread, as soon as done is set.
    while (!cv.wait_for(lock, 200ms, [&] { return done; })) {
      for (auto& s : slow) s->send("s");
    }
  });
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 100; ++i) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(2, 0);
    const auto start = std::chrono::steady_clock::now();
    auto r = c.Post("/ipc/settings_get", keyed(), "{}", "application/json");
    const auto took = std::chrono::steady_clock::now() - start;
    slowest = std::max(slowest, took);
    ASSERT_TRUE(r) << "call " << i;
    EXPECT_EQ(r->status, 200);
    ASSERT_LT(took, 1s) << "call " << i;
  }
  {
    // done is changed under the lock, so the change can't fall between the waiter's check and its
    // sleep, where the notification would be lost.
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  trickle.join();
  std::printf("100 settings_get calls beside %d slow sockets: slowest %lld ms\n", kSlow,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

// Uses a second server with a deadline of 500 ms, since the default of 10 s would make the test
// slow. The deadline covers the head as a whole and doesn't start again with each byte.
TEST_F(PageServerTest, RequestHeadHasOneDeadline) {
  PageServerConfig config;
  config.key = kKey;
  config.assets = std::make_shared<MapAssetTable>();
  config.head_deadline = 500ms;
  PageServer quick(std::move(config), hub);
  auto quick_port = quick.start();
  ASSERT_TRUE(quick_port);
  RawSocket s(*quick_port);
  ASSERT_TRUE(s.send("GET / HTTP/1.1\r\n"));
  // A byte every 100 ms keeps every single read short; the whole head still has 500 ms.
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  // Each round sends one byte and then watches 100 ms for the close, so the server should end it
  // after about five rounds. The loop gives up after 4 s, and the check below wants the end within
  // 2 s.
  while (!ended && std::chrono::steady_clock::now() - start < 4s) {
    s.send("X");
    ended = s.ended_within(100ms);
  }
  EXPECT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  quick.stop();
}

TEST_F(PageServerTest, EventStreamsAreCappedOldestFirst) {
  constexpr int kStreams = 70;  // past the old pool of 64 threads and past the stream limit
  std::vector<std::unique_ptr<StreamReader>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<StreamReader>());
    // The windows alternate, which shows that the limit counts all streams together and not those
    // of each window.
    streams.back()->start(port, keyed(i % 2 ? "main" : "gallery"));
    // Waiting for each stream before opening the next fixes their order of age, which the checks
    // below rely on.
    ASSERT_TRUE(streams.back()->wait_for(": ok\n\n")) << i;
  }
  // Of 70 streams 32 stay open, so the first 38, numbers 0 to 37, must have ended and numbers 38
  // to 69 must live on.
  const int ended = kStreams - 32;
  for (int i = 0; i < ended; ++i) EXPECT_TRUE(streams[i]->wait_end()) << i;
  auto c = client();
  const auto start = std::chrono::steady_clock::now();
  auto r = c.Post("/ipc/nothing", keyed(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // An event that reaches each remaining stream proves that they are still served, not merely not
  // yet closed.
  hub.emit_all("theme", "1");
  for (int i = ended; i < kStreams; ++i) EXPECT_TRUE(streams[i]->wait_for("event: theme")) << i;
  hub.close_all();
  for (auto& s : streams) {
    s->wait_end();
    s->thread.join();
  }
}

// The client closes its socket while no event is due, so the server has to notice the end by
// itself and drop the subscription, not find out at the next emit.
TEST_F(PageServerTest, EventStreamEndsWhenThePageCloses) {
  RawSocket s(port);
  ASSERT_TRUE(s.send(fmt::format("GET /events HTTP/1.1\r\nHost: {}\r\nX-Ostrolune-Key: {}\r\n"
                                 "X-Ostrolune-Window: main\r\n\r\n", host, kKey)));
  ASSERT_NE(s.read_until(": ok").find(": ok"), std::string::npos);
  EXPECT_EQ(hub.stream_count(), 1u);
  s.close();
  const auto start = std::chrono::steady_clock::now();
  while (hub.stream_count() != 0 && std::chrono::steady_clock::now() - start < 5s) {
    std::unique_lock lock(wait_mu);
    // Nothing notifies wait_cv, so this is just a pause of about 20 ms between two looks at the
    // count.
    wait_cv.wait_for(lock, 20ms);
  }
  EXPECT_EQ(hub.stream_count(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A stream waiting on its socket sleeps until something happens: a chunk for its window, its
// connection's end, or the server's stop end the wait at once, long before its limit. (Any
// connected socket serves as the stream's; a shut-down one stands for a page that went away.)
TEST_F(PageServerTest, AStreamsWaitEndsWithAChunkItsConnectionsEndOrTheStop) {
  enum class End { Chunk, ChunkForAnother, ConnectionEnds, Stop };
  for (const End end : {End::Chunk, End::ChunkForAnother, End::ConnectionEnds, End::Stop}) {
    SCOPED_TRACE(static_cast<int>(end));
    // A hub of its own, apart from the server's, so that the single subscription and its wake-ups
    // are under this test's control.
    EventHub events;
    const auto id = events.subscribe("main");
    RawSocket s(port);
    ASSERT_TRUE(s.connected());
    std::string got;
    // Set just before next is called, so the event may come before the wait has begun. next has to
    // return early in that order too, or the 10 s check fails.
    std::atomic<bool> waiting{false};
    const auto start = std::chrono::steady_clock::now();
    // For another window's chunk the wait has to run out, so its limit is short. The other cases
    // get 30 s, so an end within 10 s can only come from the event itself.
    const int limit_ms = end == End::ChunkForAnother ? 300 : 30000;
    std::thread waiter([&] {
      waiting = true;
      // Written on the waiter's thread without a lock; the test reads it only after the join,
      // which orders the two.
      got = events.next(id, limit_ms, s.handle());
    });
    while (!waiting) std::this_thread::yield();
    switch (end) {
      case End::Chunk: events.emit_to("main", "ping", "1"); break;
      case End::ChunkForAnother: events.emit_to("wheel", "ping", "1"); break;
      case End::ConnectionEnds: core::net::shut_down(s.handle()); break;
      case End::Stop: events.wake_all(); break;
    }
    waiter.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 10s);
    if (end == End::ChunkForAnother) {
      EXPECT_GE(took, 250ms) << "another window's chunk woke the stream";  // its limit, less the timer's slack
    }
    // Only a chunk for this window yields text. A wait ended by the limit, the connection or the
    // stop returns an empty string.
    EXPECT_EQ(got, end == End::Chunk ? "event: ping\ndata: 1\n\n" : "");
  }
}

// The server's stop ends an open stream at once.
TEST_F(PageServerTest, StopEndsAnOpenStream) {
  RawSocket s(port);
  ASSERT_TRUE(s.send(fmt::format("GET /events HTTP/1.1\r\nHost: {}\r\nX-Ostrolune-Key: {}\r\n"
                                 "X-Ostrolune-Window: main\r\n\r\n", host, kKey)));
  ASSERT_NE(s.read_until(": ok").find(": ok"), std::string::npos);
  // The stream is known to be open here, since ": ok" has arrived, so the time measured is that of
  // the stop alone.
  const auto start = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_TRUE(s.ended_within(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(PageServerTest, UnusableRangesAreIgnored) {
  auto file = dir / "clip.mp4";
  std::ofstream(file, std::ios::binary) << "0123456789abcdef";
  scope.allow(file);
  auto c = client();
  // Another unit, an end before its start, two ranges at once, no digits and nothing at all. Each
  // is answered as if there were no Range header, with 200 and the full body, unlike a well-formed
  // range past the end, which gets 416.
  const char* ranges[] = {"items=0-1", "bytes=5-3", "bytes=0-1, 4-5", "bytes=x-y", "bytes="};
  for (const char* range : ranges) {
    auto page = c.Get("/", {{"Range", range}});
    ASSERT_TRUE(page) << range;
    EXPECT_EQ(page->status, 200) << range;
    EXPECT_EQ(page->body, kMain) << range;
    auto call = c.Post("/ipc/nothing", {{"X-Ostrolune-Key", kKey}, {"X-Ostrolune-Window", "main"}, {"Range", range}},
                       "{}", "application/json");
    ASSERT_TRUE(call) << range;
    EXPECT_EQ(call->status, 200) << range;
    EXPECT_EQ(call->body, "null") << range;
    auto asset = c.Get(asset_url(file), {{"Range", range}});
    ASSERT_TRUE(asset) << range;
    EXPECT_EQ(asset->status, 200) << range;
    EXPECT_EQ(asset->body, "0123456789abcdef") << range;
  }
  // A range on a page is not applied either.
  auto cut = c.Get("/", {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->body, kMain);
}

// X-Frame-Options goes out with scripts as well as pages, while frame-ancestors is part of the
// policy and is looked for on a page.
TEST_F(PageServerTest, PagesRefuseFrames) {
  auto c = client();
  for (const char* path : {"/", "/gallery", "/assets/main-Ab12Cd34.js"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << path;
  }
  auto page = c.Get("/");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("; frame-ancestors 'none'"), std::string::npos);
}

// One answer read whole from a connection the request closes.
struct RawAnswer {
  // The status line without its line end. It stays empty when the request couldn't be sent or no
  // complete head came back, so a comparison with it then fails.
  std::string status;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};
// Sends the request and splits the answer by hand, so the headers and the body are seen just as
// they came over the socket.
RawAnswer raw_request(std::uint16_t port, const std::string& request) {
  RawSocket s(port);
  RawAnswer out;
  if (!s.send(request)) return out;
  // No answer contains this text, so the read goes on until the server closes the connection.
  // Requests should ask for "Connection: close", as otherwise the read may last its full 10 s.
  std::string text = s.read_until("\x01never");
  auto head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) return out;
  std::string_view head(text.data(), head_end);
  auto eol = head.find("\r\n");
  out.status = std::string(head.substr(0, eol));
  // On entry eol stands at the end of the status line. Each round drops what lies before the next
  // header and looks for that header's end; the last header has none, so it is taken whole and the
  // loop stops.
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    auto line = head.substr(0, eol);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A header that comes twice keeps its last value.
    out.headers[name] = std::string(value);
  }
  out.body = text.substr(head_end + 4);
  return out;
}

// Long targets are answered (or refused with 414 past 8 KiB) and the server lives on; the
// library's regex router used to recurse once per character of the path and overflow the stack.
TEST_F(PageServerTest, LongTargetsNeverReachARecursiveMatcher) {
  // Builds "/a/a/..." with as many segments as fit. The length is odd, so deep(4096) gives 4,095
  // characters and deep(8192) gives 8,191.
  auto deep = [](std::size_t bytes) {
    std::string path = "/";
    while (path.size() + 2 <= bytes) path += "a/";
    return path;
  };
  const std::string keys = fmt::format("Host: {}\r\nX-Ostrolune-Key: {}\r\nX-Ostrolune-Window: main\r\n", host, kKey);
  struct Case {
    std::string what;
    std::string request;
    const char* status;
  };
  // Below the limit each target gets its route's usual answer: an unknown page falls back to the
  // main page with 200, an unknown command gets the fixture's 422, and a file outside the scope
  // gets 403. The longer targets get 414 whatever their route.
  const Case cases[] = {
      {"a page 4 KiB deep", fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", deep(4096), host),
       "HTTP/1.1 200 OK"},
      {"a page just under 8 KiB", fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", deep(8000), host),
       "HTTP/1.1 200 OK"},
      {"a command named by 8,000 characters",
       fmt::format("POST /ipc/{} HTTP/1.1\r\n{}Content-Length: 2\r\nConnection: close\r\n\r\n{{}}", std::string(8000, 'x'), keys),
       "HTTP/1.1 422 Unprocessable Entity"},
      {"an asset path 7 KiB long", fmt::format("GET /asset/{}/{} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", pct(kKey),
                                              std::string(7000, 'b'), host),
       "HTTP/1.1 403 Forbidden"},
      {"a page 8 KiB deep", fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", deep(8192), host),
       "HTTP/1.1 414 URI Too Long"},
      {"a page 64 KiB deep", fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", deep(65536), host),
       "HTTP/1.1 414 URI Too Long"},
      {"a page 512 KiB deep", fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", deep(512 << 10), host),
       "HTTP/1.1 414 URI Too Long"},
      {"a command 64 KiB long", fmt::format("POST /ipc/{} HTTP/1.1\r\n{}Content-Length: 2\r\n\r\n{{}}", std::string(65536, 'x'), keys),
       "HTTP/1.1 414 URI Too Long"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(raw_request(port, k.request).status, k.status) << k.what;
    // A new connection after each case shows that the server survived the request and didn't
    // merely answer it.
    auto alive = client().Get("/");
    ASSERT_TRUE(alive) << "after " << k.what;
    EXPECT_EQ(alive->status, 200) << "after " << k.what;
  }
}

// Scripts go out as the table stores them to a client that takes Brotli and decompressed to the
// others; pages (new nonces each load) go out plain; the library never compresses anything again.
TEST_F(PageServerTest, StoredBrotliGoesOutAsItIs) {
  auto table = std::make_shared<MapAssetTable>(
      std::map<std::string, std::string, std::less<>>{{"/index.html", kMain}, {"/assets/main-Ab12Cd34.js", kScript}},
      kHashes);
  // These bytes differ from kScript, so the body alone tells which of the two went out, and an
  // exact match shows that the stored stream was passed on untouched.
  const std::string stored = "\x0b\x09\x80" + std::string("stored stream of the script");
  table->put_stored("/assets/main-Ab12Cd34.js", stored);
  // The page has a stored form too, which shows that it is left unused even when the client takes
  // Brotli.
  table->put_stored("/index.html", "\x0b\x09\x80 not to be sent for a page");
  PageServerConfig config;
  config.key = kKey;
  config.assets = table;
  config.csp = kCsp;
  config.windows = {"main"};
  PageServer own(std::move(config), hub);
  auto started = own.start();
  ASSERT_TRUE(started) << started.error();
  const std::string own_host = fmt::format("127.0.0.1:{}", *started);
  // A null accept leaves the header out altogether, which is a case of its own. The raw request
  // makes sure that no client library adds an Accept-Encoding or decodes the body before the test
  // sees it.
  auto get = [&](const std::string& path, const char* accept) {
    std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n", path, own_host);
    if (accept) request += fmt::format("Accept-Encoding: {}\r\n", accept);
    return raw_request(*started, request + "\r\n");
  };
  struct Case {
    const char* path;
    const char* accept;
    const std::string* body;
    const char* encoding;
  };
  // "*" takes in Brotli, while "br;q=0" names it only to refuse it, so a plain search for "br" in
  // the header would get that case wrong.
  const Case cases[] = {
      {"/assets/main-Ab12Cd34.js", "gzip, deflate, br", &stored, "br"},
      {"/assets/main-Ab12Cd34.js", "*", &stored, "br"},
      {"/assets/main-Ab12Cd34.js", "gzip, deflate", &kScript, ""},
      {"/assets/main-Ab12Cd34.js", "br;q=0, gzip", &kScript, ""},
      {"/assets/main-Ab12Cd34.js", nullptr, &kScript, ""},
      {"/", "gzip, deflate, br", &kMain, ""},
      {"/index.html", "br", &kMain, ""},
  };
  for (const auto& k : cases) {
    const std::string what = fmt::format("{} with {}", k.path, k.accept ? k.accept : "no Accept-Encoding");
    auto r = get(k.path, k.accept);
    EXPECT_EQ(r.status, "HTTP/1.1 200 OK") << what;
    EXPECT_EQ(r.body, *k.body) << what;
    // Looking up an absent header in the map yields an empty string, so an empty expected encoding
    // means that no Content-Encoding was sent.
    EXPECT_EQ(r.headers["content-encoding"], k.encoding) << what;
    // Vary is wanted on the plain answers as well, since a cache has to know that the same URL can
    // give another body to another client.
    EXPECT_EQ(r.headers["vary"], "Accept-Encoding") << what;
    EXPECT_EQ(r.headers["content-type"], std::string(k.path).ends_with(".js") ? "text/javascript; charset=utf-8"
                                                                             : "text/html; charset=utf-8")
        << what;
  }
  // Plain-text answers are not compressed either.
  auto refused = get("/asset/x/y", "gzip, br");
  EXPECT_EQ(refused.status, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(refused.headers.count("content-encoding"), 0u);
  EXPECT_EQ(refused.body, "forbidden");
  own.stop();
}

}  // namespace
}  // namespace ostl::shell
