/*
 * Drives a running page server over loopback HTTP and checks the status, headers and body of its
 * answers. The fixture starts a new server on a random port for each of its tests, with an
 * in-memory asset table, an event hub, an asset scope and a command handler that replies from a
 * worker thread. Event streams stay open, so a helper reads them on its own thread and tests wait
 * for expected text. The path and policy helpers are also called directly, without a server, and
 * two tests build their own server because they need another key or an empty table.
 */
#include "shell/page_server.hpp"

#include <chrono>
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

#include "core/process.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/runtime.hpp"

namespace ostl::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds both '>' and '/', so it has to be percent-encoded before it can be one segment of an asset
// URL.
constexpr const char* kKey = "rB7ws>qQ3dEkxP0v/4uZ";  // 20 characters of Z85
const std::string kMain = "<!doctype html><title>main</title>";
const std::string kGallery = "<!doctype html><title>gallery</title>";
// Two placeholders in one page, so a test can see that each is replaced by a number of its own.
const std::string kFlash = "<style nonce=\"__OSTL_NONCE__\">a{}</style><style nonce=\"__OSTL_NONCE__\">b{}</style>";
const std::string kScript = "export const x = 1;";
// One script and one style, with the script tag in capitals: the nonce must still be counted as a
// script's.
const std::string kMixed = "<SCRIPT type=\"module\" nonce=\"__OSTL_NONCE__\">x()</SCRIPT><style nonce=\"__OSTL_NONCE__\">a{}</style>";

using Csp = std::vector<std::pair<std::string, std::vector<std::string>>>;
// "{origin}" stands where the server puts its own address, which is known only once the port is
// bound. Only img-src and connect-src carry it.
const Csp kCsp = {
    {"default-src", {"'self'"}},
    {"script-src", {"'self'"}},
    {"style-src", {"'self'", "'unsafe-inline'"}},
    {"img-src", {"'self'", "data:", "blob:", "asset:", "{origin}"}},
    {"connect-src", {"'self'", "ipc:", "{origin}"}},
    {"object-src", {"'none'"}},
};
// Both are script hashes, so with this list style-src gains no hash.
const std::vector<HashRecord> kHashes = {{HashRecord::Kind::Script, "'sha256-AAAA'"},
                                         {HashRecord::Kind::Script, "'sha256-BBBB'"}};

// Percent-encodes everything but the unreserved URL characters, '/' included, so a key or a whole
// file path stays a single path segment: "a/b" becomes "a%2Fb". The loop variable is unsigned char
// because std::isalnum is undefined for negative values, which bytes of UTF-8 text can be where
// char is signed.
std::string pct(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Server, hub, scope and worker threads for one test. Tests change scope and hub while the server
// runs, since it was given the objects themselves and not copies.
class PageServerTest : public ::testing::Test {
 protected:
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
      // The call is moved into the task because invoke returns before the answer is given. "echo"
      // sends back what the server passed on, "nothing" answers with JSON null, and every other
      // command name gives an error text.
      runtime.spawn([call = std::move(call)] {
        if (call.command == "echo") {
          call.respond(Json{{"args", Json::parse(call.args_json)}, {"window", call.window}});
        } else if (call.command == "nothing") {
          call.respond(Json());
        } else {
          call.respond(std::unexpected(std::string("That clip is gone")));
        }
      });
    };
    server = std::make_unique<PageServer>(std::move(config), hub);
    auto started = server->start();
    // The port is read from the result only after this check. A fatal failure here skips the test
    // body, but TearDown still runs.
    ASSERT_TRUE(started) << started.error();
    port = *started;
    host = fmt::format("127.0.0.1:{}", port);
    origin = "http://" + host;
    // The process id keeps test runs going on at the same time apart. Tests of one process may get
    // the same name one after another, which works because TearDown removes the folder.
    dir = fs::temp_directory_path() / fmt::format("ostl-shell-{}-{}", core::current_process_id(), ::testing::UnitTest::GetInstance()->random_seed());
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Streams are ended before the server is stopped. Some tests have already called close_all()
    // or stop() themselves, so both must bear a second call.
    hub.close_all();
    server->stop();
    fs::remove_all(dir);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c;
  }
  // The two headers a command or event request needs. The label defaults to "main"; tests pass
  // others to be refused or to pick another window.
  httplib::Headers keyed(std::string window = "main") {
    return {{"X-Ostrolune-Key", kKey}, {"X-Ostrolune-Window", window}};
  }
  std::string asset_url(const fs::path& p, std::string key = kKey) {
    return "/asset/" + pct(key) + "/" + pct(p.string());
  }

  // Members are destroyed in reverse order, so the server goes first, while the hub, the scope and
  // the runtime its handler uses still exist. Keep the server declared after them.
  Runtime runtime{2};
  AssetScope scope;
  EventHub hub;
  std::unique_ptr<PageServer> server;
  std::uint16_t port = 0;
  std::string host, origin;
  fs::path dir;
};

TEST_F(PageServerTest, RefusesWrongOrMissingKeyAndForeignHost) {
  auto c = client();
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  std::string wrong = kKey;
  // Changes one character and keeps the length: 'Q' at index 7 becomes 'x'.
  wrong[7] = 'x';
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
    // An httplib result is false when no response came at all. Reading r->status would then have
    // nothing to read, so this has to be an ASSERT.
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, 403) << k.what;
    auto e = c.Get("/events", k.headers);
    ASSERT_TRUE(e) << k.what;
    EXPECT_EQ(e->status, 403) << k.what;
  }
  // Pages need no key but never go to a foreign host.
  auto page = c.Get("/", {{"Host", "evil.example"}});
  // Pages take no key, so this refusal can come only from the Host header. The connection itself
  // still goes to 127.0.0.1.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  EXPECT_EQ(page->body.find("main"), std::string::npos);
  // The name localhost with the right port is accepted as well as the numeric address.
  auto local = c.Get("/", {{"Host", fmt::format("localhost:{}", port)}});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 200);
}

// Checks that a label must match one of config.windows exactly, capitals included, and must be
// sent exactly once. httplib::Headers is a multimap, so the "two labels" case really sends the
// header twice, and it is refused though both values are the same valid label.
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
    // Only refused labels are tried on /events. An accepted stream stays open, and this Get would
    // not return while it does.
    if (k.status == 403) {
      auto e = c.Get("/events", k.headers);
      ASSERT_TRUE(e) << k.what;
      EXPECT_EQ(e->status, 403) << k.what;
    }
  }
}

TEST_F(PageServerTest, CommandRoundTrip) {
  auto c = client();
  // The body comes back under "args" and the label under "window", which shows that both reach the
  // handler unchanged.
  auto r = c.Post("/ipc/echo", keyed("gallery"), R"({"id":7,"paths":["a b"]})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, R"({"args":{"id":7,"paths":["a b"]},"window":"gallery"})");

  // The handler parses args_json, and parsing an empty text would throw. The server therefore has
  // to hand over "{}" for an empty body.
  auto empty = c.Post("/ipc/echo", keyed(), "", "application/json");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, R"({"args":{},"window":"main"})");

  auto null = c.Post("/ipc/nothing", keyed(), "{}", "application/json");
  ASSERT_TRUE(null);
  EXPECT_EQ(null->status, 200);
  EXPECT_EQ(null->body, "null");

  // The handler does not know this name and takes its error branch. An error from respond becomes
  // status 422 with the bare text as body, not JSON.
  auto failed = c.Post("/ipc/clip_copy", keyed(), "{}", "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 422);
  EXPECT_EQ(failed->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(failed->body, "That clip is gone");
}

// A client reading one window's event stream on a thread of its own.
struct StreamReader {
  // Guards text and ended, which the reading thread writes and the test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  bool ended = false;
  std::thread thread;

  // Port and headers are copied into the thread because start() returns before the thread uses
  // them. The reader itself is used by pointer, so the test must join the thread before the reader
  // goes away; destroying a std::thread that is still joinable ends the program.
  void start(std::uint16_t port, httplib::Headers headers) {
    thread = std::thread([this, port, headers] {
      httplib::Client c("127.0.0.1", port);
      // Longer than the 10 s waits below, so a silent stream is not cut by the client while one of
      // them is running.
      c.set_read_timeout(30, 0);
      c.Get("/events", headers, [this](const char* data, std::size_t n) {
        std::lock_guard g(mu);
        text.append(data, n);
        cv.notify_all();
        // True keeps the transfer going; false would make the client cancel it.
        return true;
      });
      std::lock_guard g(mu);
      // Reached when Get returns, which for an accepted stream means that the response is over.
      ended = true;
      cv.notify_all();
    });
  }
  // Searches all the text so far, not just the newest piece, because one event may arrive split
  // over several callbacks. Text is never cleared, so something received earlier matches at once.
  // Returns false after 10 s.
  bool wait_for(std::string_view needle) {
    std::unique_lock g(mu);
    return cv.wait_for(g, 10s, [&] { return text.find(needle) != std::string::npos; });
  }
  std::string snapshot() {
    std::lock_guard g(mu);
    return text;
  }
  bool wait_end() {
    std::unique_lock g(mu);
    return cv.wait_for(g, 10s, [&] { return ended; });
  }
};

TEST_F(PageServerTest, EventsReachOnlyTheirWindow) {
  StreamReader main_stream, gallery_stream;
  main_stream.start(port, keyed("main"));
  gallery_stream.start(port, keyed("gallery"));
  // The opening ": ok" line tells the test that the stream is up. Events are sent only after both
  // have shown it, as an event sent before a stream is subscribed would miss it.
  ASSERT_TRUE(main_stream.wait_for(": ok\n\n"));
  ASSERT_TRUE(gallery_stream.wait_for(": ok\n\n"));

  hub.emit_to("main", "clip-changed", R"({"id":1})");
  hub.emit_to("gallery", "saved-changed", "null");
  // Sent last to both windows, so it marks the end: once it has arrived, everything sent earlier
  // to that stream is in the text too. The exact comparisons below then also prove that the other
  // window's event did not come.
  hub.emit_all("theme", R"({"light":true})");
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

// The hub is left open here, so stop() alone has to end a stream that is still being read.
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
  for (const auto& p : {inside, outside}) std::ofstream(p, std::ios::binary) << "0123456789abcdef";
  // Only this file is allowed; its neighbour in the same folder has the same content and must be
  // refused.
  scope.allow(inside);
  auto c = client();

  auto denied = c.Get(asset_url(outside));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 403);
  std::string wrong = kKey;
  wrong[0] = 'X';
  auto bad_key = c.Get(asset_url(inside, wrong));
  ASSERT_TRUE(bad_key);
  EXPECT_EQ(bad_key->status, 403);
  // A path that is not absolute is refused, even with the right key and the name of an allowed
  // file.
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
  fs::create_directories(dir / "sub");
  // With the folder in place, "sub/.." resolves to the allowed file, so the scope is matched on
  // the resolved path and not on its spelling.
  dotted = c.Get(asset_url(dir / "sub" / ".." / "clip.mp4"));
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->status, 200);

  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  };
  // The file has 16 bytes, so valid offsets are 0 to 15. "-3" means the last three bytes, 13 to
  // 15; "-40" asks for more than there is and gives the whole file, still as 206. An end past the
  // file is cut to 15, but a start of 16 or more cannot be met and gives 416 with only the size.
  const Case cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/16"},
      {"bytes=10-", 206, "abcdef", "bytes 10-15/16"},
      {"bytes=-3", 206, "def", "bytes 13-15/16"},
      {"bytes=-40", 206, "0123456789abcdef", "bytes 0-15/16"},
      {"bytes=14-100", 206, "ef", "bytes 14-15/16"},
      {"bytes=15-15", 206, "f", "bytes 15-15/16"},
      {"bytes=16-", 416, "", "bytes */16"},
      {"bytes=99-120", 416, "", "bytes */16"},
  };
  for (const auto& k : cases) {
    auto r = c.Get(asset_url(inside), {{"Range", k.range}});
    ASSERT_TRUE(r) << k.range;
    EXPECT_EQ(r->status, k.status) << k.range;
    EXPECT_EQ(r->get_header_value("Content-Range"), k.content_range) << k.range;
    if (k.status == 206) {
      EXPECT_EQ(r->body, k.body) << k.range;
    }
  }
}

// An empty path means the main page, one trailing slash is dropped, escapes are decoded and
// backslashes become slashes. Broken escapes such as "%zz" or a cut-off "%2" stay as they are. No
// ".html" is added at this step: "/gallery" stays "/gallery", and the page is found later by the
// lookup.
TEST(AssetRequestKey, FollowsThePageProtocolSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/gallery", "/gallery"},
      {"/gallery/", "/gallery"},
      {"/assets/main%2DAb12Cd34.js", "/assets/main-Ab12Cd34.js"},
      {"/a%20b.html", "/a b.html"},
      {"/bad%zzescape", "/bad%zzescape"},
      {"/trailing%2", "/trailing%2"},
      {"/dir\\file.css", "/dir/file.css"},
  };
  for (const auto& [raw, key] : cases) EXPECT_EQ(asset_request_key(raw), key) << raw;
}

// Shows the lookup behind the key: "/gallery" finds "/gallery.html", a query is ignored, and a
// path with no asset, such as "/assets/x.js", gets the main page with status 200.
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
  // The policy header goes with HTML pages and is left off scripts.
  EXPECT_FALSE(js->has_header("Content-Security-Policy"));
  auto page = c.Get("/gallery");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The gallery page has no placeholders, so both nonce lists are empty. The origin contains the
  // port of this run.
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            build_csp(kCsp, origin, {}, {}, kHashes));
}

TEST(PageServer, MissingAssetWithoutMainPage) {
  EventHub hub;
  PageServerConfig config;
  config.key = kKey;
  // With an empty table there is no main page to fall back to, which is the way to a 404. The
  // message shows the decoded path without its outer slashes.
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

TEST(BuildCsp, AddsOriginHashesAndNonces) {
  // "{origin}" is replaced in place and the script hashes are appended to script-src. The other
  // directives keep their sources as given.
  EXPECT_EQ(build_csp(kCsp, "http://127.0.0.1:39211", {}, {}, kHashes),
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: asset: http://127.0.0.1:39211; "
            "connect-src 'self' ipc: http://127.0.0.1:39211; object-src 'none'");

  // 'self' is added where missing, nonces come before hashes, each kind goes to its directive.
  const Csp bare = {{"script-src", {"'none'"}}, {"style-src", {"'unsafe-inline'"}}, {"font-src", {}}};
  const std::vector<HashRecord> mixed = {{HashRecord::Kind::Style, "'sha256-S'"},
                                         {HashRecord::Kind::Script, "'sha256-J'"}};
  // "'self'" is added only to a directive that also receives a nonce or hash, and existing sources
  // stay in front, even 'none'. A directive without sources, like font-src, is written as its bare
  // name.
  EXPECT_EQ(build_csp(bare, "o", {"11"}, {"22", "33"}, mixed),
            "script-src 'none' 'self' 'nonce-11' 'sha256-J'; "
            "style-src 'unsafe-inline' 'self' 'nonce-22' 'nonce-33' 'sha256-S'; font-src");
  // Without nonces or hashes the directives stay as written.
  EXPECT_EQ(build_csp(bare, "o", {}, {}, {}), "script-src 'none'; style-src 'unsafe-inline'; font-src");
}

TEST_F(PageServerTest, EveryPageLoadGetsFreshStyleNonces) {
  auto c = client();
  std::vector<std::string> seen;
  for (int load = 0; load < 2; ++load) {
    auto r = c.Get("/flash");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->body.find("__OSTL_NONCE__"), std::string::npos);
    // The raw string needs the "re" delimiter because the pattern itself contains )" and would
    // otherwise end there.
    std::regex nonce_attr(R"re(nonce="(\d+)")re");
    std::vector<std::string> nonces;
    for (std::sregex_iterator it(r->body.begin(), r->body.end(), nonce_attr), end; it != end; ++it) {
      nonces.push_back((*it)[1]);
    }
    // Must hold before the two indexed reads below.
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), build_csp(kCsp, origin, {}, nonces, kHashes));
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] +
                                                                  "' 'nonce-" + nonces[1] + "'"),
              std::string::npos);
    seen.insert(seen.end(), nonces.begin(), nonces.end());
  }
  // Entries 0 and 1 come from the first load, 2 and 3 from the second, so these compare the same
  // placeholder across loads.
  EXPECT_NE(seen[0], seen[2]);
  EXPECT_NE(seen[1], seen[3]);
}

TEST_F(PageServerTest, ScriptNoncesGoToScriptSrc) {
  auto r = client().Get("/mixed.html");
  ASSERT_TRUE(r);
  std::smatch m;
  // The text after each nonce tells them apart: x() belongs to the script, a{} to the style. The
  // match refers into r->body, which must stay alive while m is used.
  ASSERT_TRUE(std::regex_search(r->body, m, std::regex(R"re(nonce="(\d+)">x\(\).*nonce="(\d+)">a)re")));
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
            build_csp(kCsp, origin, {m[1]}, {m[2]}, kHashes));
}

// Z85 keys may hold "%" followed by two hex digits, which the HTTP library decodes in headers.
TEST(PageServer, KeyWithPercentAndHexDigitsIsAccepted) {
  EventHub hub;
  Runtime runtime{1};
  PageServerConfig config;
  // "%Bd" reads as an escape for the single byte 0xBD. Decoded, the key would have 18 characters
  // and not 20, so the server must allow for that when it compares.
  const std::string key = "f!%Bd6(UoT[MoY^7aiud";
  config.key = key;
  config.assets = std::make_shared<MapAssetTable>();
  // Answers before invoke returns, on the calling thread, unlike the fixture's handler.
  config.invoke = [](Call&& call) { call.respond(Json("ok")); };
  config.windows = {"main"};
  PageServer server(std::move(config), hub);
  auto port = server.start();
  ASSERT_TRUE(port);
  httplib::Client c("127.0.0.1", *port);
  auto good = c.Post("/ipc/x", {{"X-Ostrolune-Key", key}, {"X-Ostrolune-Window", "main"}}, "{}", "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  auto bad = c.Post("/ipc/x", {{"X-Ostrolune-Key", "f!%Bc6(UoT[MoY^7aiud"}}, "{}", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);
  server.stop();
}

}  // namespace
}  // namespace ostl::shell
