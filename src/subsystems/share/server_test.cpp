#include "share/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "common/testing.hpp"
#include "core/clock.hpp"
#include "core/encode.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/net.hpp"
#include "share/outbox.hpp"
#include "share/phone_api.hpp"
#include "share/phone_page.hpp"
#include "share/share.hpp"
#include "share/status.hpp"
#include "share/inbox.hpp"

namespace ostl::share {
namespace {

namespace fs = std::filesystem;
using common::testing::TestApp;
using Json = nlohmann::ordered_json;

// A running sharing server on a free port of 127.0.0.1.
struct ShareServer : ::testing::Test {
  TestApp t;
  std::uint16_t port = 0;
  fs::path staging;

  void SetUp() override {
    shell::App& app = *t.app;
    // The state has to be managed before get<Share>() further down can find it.
    app.states().manage<Share>(load_share(t.app_data() / "share.json", app.clock().now_unix(), nullptr));
    clipboard::load_clipboard(app, t.app_data(), 100, {});
    staging = t.dir.path() / "staging";
    app.states().get<Share>().with([&](Share& s) {
      s.config.address = "127.0.0.1";
      // Port 0 makes the system pick a free port, so test runs side by side don't collide.
      s.config.port = 0;
      s.config.staging = staging;
      // Without a reserve, uploads don't depend on how full the disk of the test machine is. The
      // full disk test raises it again on the running server.
      s.config.free_reserve = 0;
    });
    // An empty optional means success. A fatal failure in SetUp keeps gtest from running the test
    // body, so no test goes on against a server that isn't there.
    ASSERT_EQ(set_sharing(app, true), std::nullopt);
    // Read after the start, which has replaced the 0 in the config by the bound port. Later starts
    // ask for that same number, so most tests that restart sharing can go on using this copy.
    port = app.states().get<Share>().with([](Share& s) { return s.config.port; });
  }
  // Also runs when a test has left sharing off already, so the result doesn't matter.
  void TearDown() override { (void)set_sharing(*t.app, false); }

  // Asking can change the state: once the code's expiry has passed or wrong codes have used up its
  // budget, a call answers a different code than the one before. Tests that compare codes
  // therefore keep the answer in a variable.
  std::string code() { return t.app->states().get<Share>().with([&](Share& s) { return pairing_code(s, t.app->clock().now_unix()); }); }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(20);
    return c;
  }
  // Pairs a phone and answers its token.
  std::string pair(const std::string& name) {
    auto r = client().Post("/api/pair", Json{{"code", code()}, {"name", name}}.dump(), "application/json");
    // ASSERT works only in a function that returns void, so a failed pairing is recorded here, and
    // a request without an answer gives an empty token.
    EXPECT_TRUE(r && r->status == 200);
    return r ? Json::parse(r->body).value("token", "") : "";
  }
};

// Raw HTTP over one socket from `from`; the whole answer until the server closes.
std::string raw_exchange(const std::string& from, std::uint16_t port, const std::string& request) {
  auto s = core::net::connect_from(from, "127.0.0.1", port);
  // Doesn't begin like an HTTP answer, so a caller that checks the status line fails and shows
  // this text.
  if (s < 0) return "connect failed";
  core::net::send_some(s, request.data(), request.size());
  std::string out;
  char buf[4096];
  // The 20 s hold for each wait for more bytes, not for the whole answer. A request without
  // "Connection: close" gets out of this loop only when the server closes by itself or falls
  // silent that long.
  while (core::net::wait_readable(s, std::chrono::seconds(20)) == core::net::Wait::Ready) {
    auto n = core::net::receive_some(s, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  core::net::close_socket(s);
  return out;
}

// Where a test moves the server: "<IPv4 address>:<port>" and nothing else.
TEST(ListenAt, TakesAnAddressAndAPortOnly) {
  // 65535 is the largest port; 65536 doesn't fit 16 bits and would become 0 if it were cut down,
  // so it has to be refused. Port 0 itself is valid. A missing half, a trailing letter and a sign
  // are refused.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:47613", true}, {"10.0.0.2:0", true}, {"127.0.0.1:65535", true},
      {"127.0.0.1:65536", false}, {"127.0.0.1:", false}, {":80", false}, {"127.0.0.1", false},
      {"127.0.0.1:80x", false}, {"127.0.0.1:-1", false}, {"", false},
  };
  for (const auto& [text, ok] : cases) {
    ServerConfig config;
    // Both fields get known values before the call, so that a refused text can be shown to have
    // left them alone.
    config.address = "0.0.0.0";
    config.port = 47613;
    EXPECT_EQ(listen_at(config, text), ok) << text;
    if (ok) {
      const std::string_view t = text;
      EXPECT_EQ(config.address, t.substr(0, t.rfind(':'))) << text;
      EXPECT_EQ(std::to_string(config.port), t.substr(t.rfind(':') + 1)) << text;
    } else {
      EXPECT_EQ(config.address, "0.0.0.0") << text;
      EXPECT_EQ(config.port, 47613) << text;
    }
  }
}

TEST_F(ShareServer, RoutesAnswerAsThePhoneExpects) {
  const std::string token = pair("Anna");
  // The unknown token in the table is 32 zeros, as long as a real one, so it is refused for its
  // value and not for its length.
  ASSERT_EQ(token.size(), 32u);
  struct Case {
    std::string method, target;
    std::optional<std::string> token;  // as the header
    int status;
    std::string body;  // empty: not checked
  };
  // The hello answer holds the name of the machine the test runs on, so the expected body is built
  // from it.
  const std::string pc = pc_name();
  // The token is checked before the path: without one even an unknown path is 401, with one it is
  // 404. A known path with the wrong method is 404 as well, not 405. An unknown or missing id
  // gives 200 with "gone" on /api/batch but 404 on /api/get.
  const std::vector<Case> cases{
      {"GET", "/?pair=123456", std::nullopt, 200, ""},
      {"GET", "/manifest.json", std::nullopt, 200, ""},
      {"GET", "/favicon.ico", std::nullopt, 401, kNotPaired},
      {"GET", "/favicon.ico", token, 404, "Not found"},
      {"GET", "/api/hello", token, 200, Json{{"pc", pc}, {"name", "Anna"}, {"push", false}}.dump()},
      {"GET", "/api/hello", std::nullopt, 401, kNotPaired},
      {"GET", "/api/hello?token=" + token, std::nullopt, 200, ""},
      // The header wins over the query.
      {"GET", "/api/hello?token=" + token, std::string(32, '0'), 401, kNotPaired},
      {"GET", "/api/inbox", token, 200, "[]"},
      {"GET", "/api/batch?id=nothere", token, 200, R"({"status":"gone"})"},
      {"GET", "/api/batch", token, 200, R"({"status":"gone"})"},
      {"GET", "/api/get?id=nothere", token, 404, "Not found"},
      {"GET", "/api/get", token, 404, "Not found"},
      {"DELETE", "/api/hello", token, 404, "Not found"},
      {"POST", "/api/hello", token, 404, "Not found"},
      {"GET", "/api/send", token, 404, "Not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    std::string req = c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n";
    if (c.token) req += "X-OSTROLUNE-TOKEN: " + *c.token + "\r\n";  // names match in any case
    req += "\r\n";
    const std::string answer = raw_exchange("127.0.0.1", port, req);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer.substr(0, 80);
    if (!c.body.empty()) {
      // The blank line in front pins where the body starts, so a longer body that merely ends in
      // the expected text fails.
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << answer;
    }
    // Without these headers a browser doesn't let a script of another site read the answer.
    EXPECT_EQ(answer.find("Access-Control-"), std::string::npos);
  }
}

TEST_F(ShareServer, OpenResourcesAreThePageItsManifestAndItsIcon) {
  // Sends no token, since a phone needs these resources before it has paired.
  const auto get = [&](const std::string& target) {
    return raw_exchange("127.0.0.1", port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                               "\r\nConnection: close\r\n\r\n");
  };
  const std::string manifest = get("/manifest.json");
  EXPECT_NE(manifest.find("application/manifest+json"), std::string::npos) << manifest;
  EXPECT_TRUE(manifest.ends_with(
      R"({"name":"Ostrolune","short_name":"Ostrolune","start_url":"/","display":"standalone","background_color":"#e8eeeb",)"
      R"("theme_color":"#2fcf7f","icons":[{"src":"/icon.png","sizes":"256x256","type":"image/png"}]})"))
      << manifest;
  // Comes after the manifest checks, which hold in a build without the pages too. The page, its
  // policy and the icon are left out in such a build.
  if (std::string_view(OSTL_ASSETS_FROM).ends_with("placeholder")) GTEST_SKIP() << "built without the pages";
  const std::string page = get("/");
  EXPECT_NE(page.find("text/html"), std::string::npos);
  // One document: its script and style inline, nothing fetched from elsewhere.
  EXPECT_NE(page.find("<script type=\"module\">"), std::string::npos);
  EXPECT_EQ(page.find("src=\"/assets/"), std::string::npos);
  EXPECT_EQ(page.find("https://fonts"), std::string::npos);
  EXPECT_NE(page.find("Scan to connect."), std::string::npos);
  // The push page's addresses as the settings give them.
  EXPECT_NE(page.find(R"(<meta name="push-pages" content="https://push.ostrolune.app https://ostrolune.github.io/push">)"),
            std::string::npos);
  // The page server's policy, fitted to this page: its own inline script and style by hash, its
  // server, the push page's origins for its probe, and never inside a frame.
  const std::string head = page.substr(0, page.find("\r\n\r\n"));
  // The leading line break ties each match to the start of a header line, so the same words inside
  // another header's value don't count. The policy is matched only up to the hash, which changes
  // with the script.
  for (const char* line : {"\r\nX-Frame-Options: DENY", "\r\nX-Content-Type-Options: nosniff", "\r\nReferrer-Policy: no-referrer",
                           "\r\nContent-Security-Policy: default-src 'none'; script-src 'sha256-"}) {
    EXPECT_NE(head.find(line), std::string::npos) << line << "\n" << head;
  }
  // The semicolons around a part make it a whole directive: a further origin after the two in
  // connect-src, for example, would break the match.
  for (const char* part : {"; style-src 'sha256-", "; img-src 'self';",
                           "; connect-src 'self' https://push.ostrolune.app https://ostrolune.github.io;",
                           "; frame-ancestors 'none'"}) {
    EXPECT_NE(head.find(part), std::string::npos) << part << "\n" << head;
  }
  EXPECT_EQ(head.find("unsafe-inline"), std::string::npos);
  const std::string icon = get("/icon.png");
  const auto body = icon.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  const std::string png = icon.substr(body + 4);
  // A PNG begins with 8 signature bytes and a 25 byte IHDR chunk, 33 in all, so the offsets read
  // below lie inside the data. The signature's first byte isn't a letter, which is why "PNG" is
  // looked for at offset 1.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // IHDR: 256 x 256, 8 bits, colour type 6 (with alpha).
  EXPECT_EQ(png.substr(16, 10), std::string("\0\0\1\0\0\0\1\0\x08\x06", 10));
}

// Another PC is known by its address among the peers, not by the name it gives.
TEST_F(ShareServer, ThePcHeaderCountsOnlyFromAPeersAddress) {
  t.app->states().get<Share>().with([](Share& s) { s.peers["den-id"] = Peer{"den-id", "Den", "127.0.0.3:47613", 1}; });
  struct Case {
    std::string from, method, target, header;
    int status;
    std::string body;  // empty: not checked
  };
  // The header has to be there and the source address has to be a peer's; the value isn't compared
  // with the peer's name, so even an empty one is taken. From the wrong address the answer is 401,
  // from the right one a route meant for phones is 404.
  const std::vector<Case> cases{
      {"127.0.0.3", "GET", "/api/batch?id=nothere", "x-ostrolune-pc: Den", 200, R"({"status":"gone"})"},
      {"127.0.0.3", "GET", "/api/batch?id=nothere", "X-OSTROLUNE-PC: Den", 200, R"({"status":"gone"})"},
      {"127.0.0.3", "GET", "/api/batch?id=nothere", "x-ostrolune-pc: ", 200, R"({"status":"gone"})"},
      // Phone-only routes are not found for a PC.
      {"127.0.0.3", "GET", "/api/inbox", "x-ostrolune-pc: Den", 404, "Not found"},
      {"127.0.0.3", "GET", "/api/hello", "x-ostrolune-pc: Den", 404, "Not found"},
      {"127.0.0.3", "GET", "/api/push-key", "x-ostrolune-pc: Den", 404, "Not found"},
      // The same header from anywhere else, or no header from the peer's address.
      {"127.0.0.5", "GET", "/api/batch?id=nothere", "x-ostrolune-pc: Den", 401, kNotPaired},
      {"127.0.0.5", "GET", "/api/inbox", "x-ostrolune-pc: Den", 401, kNotPaired},
      {"127.0.0.3", "GET", "/api/batch?id=nothere", "x-other: Den", 401, kNotPaired},
      // An unknown token with the header from the peer's address: the PC's request.
      {"127.0.0.3", "GET", "/api/inbox", "x-ostrolune-token: " + std::string(32, '0') + "\r\nx-ostrolune-pc: Den", 404,
       "Not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + c.target + " " + c.header);
    // A case's header text may hold two header lines joined by a line break, as the last case
    // does.
    const std::string answer = raw_exchange(c.from, port, c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                              std::to_string(port) + "\r\n" + c.header +
                                                              "\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer.substr(0, 80);
    if (!c.body.empty()) {
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << answer;
    }
  }
  // An upload from the peer opens a batch in the name it gives, cleaned as a file name.
  const std::string text = "POST /api/text?batch=b1&total=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nx-ostrolune-pc: ../Study\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi";
  ASSERT_TRUE(raw_exchange("127.0.0.3", port, text).starts_with("HTTP/1.1 200"));
  const auto batch = t.app->states().get<Share>().with([](Share& s) { return s.batches.at(0); });
  // "../Study" loses its path part and gets the suffix that marks a PC. The batch carries no
  // token, because no paired phone sent it.
  EXPECT_EQ(batch.from, "Study (PC)");
  EXPECT_FALSE(batch.token);
  EXPECT_EQ(batch.texts, std::vector<std::string>{"hi"});
  // The head announced total=1 and one text has arrived, so the batch is complete and waits for an
  // answer.
  EXPECT_EQ(batch.status, "waiting");
}

TEST(PhonePage, CarriesThePushPagesOfTheSettingsAsAttributeText) {
  if (std::string_view(OSTL_ASSETS_FROM).ends_with("placeholder")) GTEST_SKIP() << "built without the pages";
  // The first address contains &, quotes and angle brackets, which would end the attribute or open
  // a tag if they were copied as they stand. They have to arrive as entities, with the two
  // addresses joined by one space and the mailto contact left out.
  const shell::PushSettings push{"mailto:ops@example.org", "https://push.example/a?x=1&y=\"<2>\"", "https://mirror.example"};
  auto page = phone_resource("/", push);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(R"(<meta name="push-pages" content="https://push.example/a?x=1&amp;y=&quot;&lt;2&gt;&quot; https://mirror.example">)"),
            std::string::npos);
  EXPECT_EQ(page->body.find("{push-pages}"), std::string::npos);
  // The other open resources don't change with them.
  auto icon = phone_resource("/icon.png", push);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->body, phone_resource("/icon.png", shell::PushSettings{})->body);
}

TEST_F(ShareServer, PairingReadsOnlyAnAskWithTheCurrentCode) {
  struct Case {
    std::string body, type;
    int status;
  };
  // Taken once for the whole table: neither the refused asks nor the two pairings may use the code
  // up, which the last check of this test confirms.
  const std::string c = code();
  // Refused are a number in place of text, bytes after the JSON, a missing name, a key given twice
  // and a wrong content type. Extra keys and a charset parameter are accepted, and so is an array,
  // whose values are taken in the order code, name.
  const std::vector<Case> cases{
      {R"({"code":)" + c + R"(,"name":"x"})", "application/json", 400},  // a number
      {R"({"code":")" + c + R"(","name":"x"} x)", "application/json", 400},
      {R"({"code":")" + c + R"("})", "application/json", 400},
      {R"({"code":")" + c + R"(","name":"x","code":"1"})", "application/json", 400},
      {R"({"code":")" + c + R"(","name":"x"})", "text/plain", 400},
      {R"({"code":")" + c + R"(","name":"a/b","extra":1})", "application/json; charset=utf-8", 200},
      {R"([")" + c + R"(","file"])", "application/json", 200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    auto r = client().Post("/api/pair", k.body, k.type.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (k.status == 400) {
      EXPECT_EQ(r->body, "Bad request");
    }
  }
  // One code serves both phones; "a/b" is stored as "b" and "file" as "Phone".
  const auto names = t.app->states().get<Share>().with([](Share& s) {
    std::vector<std::string> n;
    for (const Device& d : s.devices) n.push_back(d.name);
    return n;
  });
  // Devices are listed in the order they paired.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "Phone"}));
  EXPECT_EQ(code(), c);
}

// Puts the code in as a JSON string, so leading zeros survive, and works out Content-Length from
// the finished body.
std::string pair_request(std::uint16_t port, const std::string& code) {
  const std::string body = R"({"code":")" + code + R"(","name":"p"})";
  return "POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The sentence of a pairing answer from `from` with `code`.
std::string pair_answer(std::uint16_t port, const std::string& from, const std::string& code) {
  const std::string answer = raw_exchange(from, port, pair_request(port, code));
  // A successful answer carries a new token, which no test could compare, so it is reduced to one
  // word. A refusal is reduced to its body, to be compared with kCodeRunOut or kTooManyCodes.
  if (answer.starts_with("HTTP/1.1 200")) return "paired";
  return answer.substr(answer.rfind("\r\n\r\n") + 4);
}

// Gives a well-formed code of six digits that is sure to differ from the one passed in: "000000",
// or "000001" when the code is "000000" itself.
std::string other_code(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

TEST_F(ShareServer, WrongCodesLockAnAddressOutButRunOutCodesDoNot) {
  const std::string right = code();
  const std::string wrong = other_code(right);
  // A wrong code gets the same sentence as one that ran out. The third one is still answered that
  // way; the lock shows from the next ask on.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pair_answer(port, "127.0.0.2", wrong), kCodeRunOut);
  // Refused even with the right code; another address still pairs.
  EXPECT_EQ(pair_answer(port, "127.0.0.2", right), kTooManyCodes);
  EXPECT_EQ(pair_answer(port, "127.0.0.3", right), "paired");
  // A phone with old QR codes: codes that ran out are answered as such, and never lock it out.
  std::vector<std::string> old{right};
  for (int i = 0; i < 3; ++i) {
    // Moves the expiry one second into the past, so the next code() draws a new code without the
    // test having to wait.
    t.app->states().get<Share>().with([&](Share& s) { s.pairing_expires = t.app->clock().now_unix() - 1; });
    old.push_back(code());
  }
  const std::string fresh = old.back();
  old.pop_back();
  for (const std::string& c : old) EXPECT_EQ(pair_answer(port, "127.0.0.5", c), kCodeRunOut);
  EXPECT_EQ(pair_answer(port, "127.0.0.5", fresh), "paired");
}

TEST_F(ShareServer, ACodeNobodyWasShownIsDrawnAgainAfterItsWrongCodesAndCountsAfresh) {
  const std::string first = code();
  const std::string wrong = other_code(first);
  // Each guess comes from an address of its own, so the lock for one address stays out of it and
  // just the budget, which counts over all addresses, is used up.
  for (unsigned i = 0; i < kPairingBudget; ++i) {
    EXPECT_EQ(pair_answer(port, "127.0.1." + std::to_string(i), wrong), kCodeRunOut);
  }
  // This code was read with code() and not through the Share tab, so nobody has seen it. That is
  // why it stops working at once when it is replaced, unlike the shown one in the next test.
  const std::string second = code();
  EXPECT_NE(second, first);
  EXPECT_EQ(pair_answer(port, "127.0.2.1", first), kCodeRunOut);
  // The new code starts with no wrong codes against it: one more doesn't draw again.
  EXPECT_EQ(pair_answer(port, "127.0.2.2", other_code(second)), kCodeRunOut);
  // The same code as before shows that the count began at zero with the draw. Had it been carried
  // over, one more wrong code would have replaced this one too.
  EXPECT_EQ(code(), second);
  EXPECT_EQ(pair_answer(port, "127.0.2.3", second), "paired");
}

// The code the Share tab shows right now.
std::string shown_code(shell::App& app) {
  // Reading the status counts as showing the code: one that was shown here stays valid for a while
  // after its successor is drawn.
  const std::string url = share_status(app)["pairUrl"];
  // Cuts off everything through "?pair=", which is 6 characters long, so a link ending in
  // "/?pair=123456" gives "123456". The code has to be the last part of the link.
  return url.substr(url.find("?pair=") + 6);
}

TEST_F(ShareServer, ACodeOnTheShareTabIsDrawnAgainAfterItsWrongCodesAndStaysValidUntilTheNextIs) {
  const std::string first = shown_code(*t.app);
  ASSERT_EQ(first, code());
  const std::string wrong = other_code(first);
  for (unsigned i = 0; i < kPairingBudget; ++i) {
    EXPECT_EQ(pair_answer(port, "127.0.1." + std::to_string(i), wrong), kCodeRunOut);
  }
  const std::string second = shown_code(*t.app);
  EXPECT_NE(second, first) << "the Share tab shows a new code";
  // The phone that scanned the first code still pairs with it, once the second has taken its
  // wrong codes it has run out.
  EXPECT_EQ(pair_answer(port, "127.0.3.1", first), "paired");
  // A second set of addresses, 127.0.2.x after 127.0.1.x, so that no address sends a second wrong
  // code and gets nearer to its own lock.
  for (unsigned i = 0; i < kPairingBudget; ++i) {
    EXPECT_EQ(pair_answer(port, "127.0.2." + std::to_string(i), wrong), kCodeRunOut);
  }
  // Two codes hold at a time, the current one and the one before it. With the third drawn, the
  // first is out while the second and the third still pair.
  const std::string third = shown_code(*t.app);
  EXPECT_NE(third, second);
  EXPECT_EQ(pair_answer(port, "127.0.3.2", first), kCodeRunOut);
  EXPECT_EQ(pair_answer(port, "127.0.3.3", second), "paired");
  EXPECT_EQ(pair_answer(port, "127.0.3.4", third), "paired");
}

TEST_F(ShareServer, GuessesFromAnyNumberOfAddressesNeverShutOutTheRightCode) {
  // Each address a wrong code, as fast as it goes, then the phone reads the code and pairs.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 30; ++i) {
      const std::string from = "127.0." + std::to_string(10 + round) + "." + std::to_string(i);
      // The code is asked for again before each guess, because the guesses before it may have
      // caused a new draw.
      EXPECT_EQ(pair_answer(port, from, other_code(code())), kCodeRunOut);
    }
    EXPECT_EQ(pair_answer(port, "127.0.0.9", shown_code(*t.app)), "paired");
  }
}

TEST_F(ShareServer, AFloodOfAddressesForgetsTheOldestOnesAndKeepsALockout) {
  const std::string right = code();
  const std::string wrong = other_code(right);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pair_answer(port, "127.0.0.2", wrong), kCodeRunOut);
  // As if a pool of addresses had each sent a wrong code a moment earlier.
  const std::int64_t now = t.app->clock().now_unix();
  t.app->states().get<Share>().with([&](Share& s) {
    for (std::size_t i = 0; s.pairing_guard.by_address.size() < kPairingAddresses; ++i) {
      s.pairing_guard.by_address["10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250)] = {1, now - 100};
    }
  });
  // One more new address meets a full table, so an old entry has to make room for it.
  EXPECT_EQ(pair_answer(port, "127.0.0.7", wrong), kCodeRunOut);
  const auto kept = t.app->states().get<Share>().with([](Share& s) { return s.pairing_guard.by_address; });
  EXPECT_LE(kept.size(), kPairingAddresses);
  // Room is made for the newcomer alone; clearing the table would drop the count far lower and the
  // lockout with it.
  EXPECT_GE(kept.size(), kPairingAddresses - 1);
  EXPECT_EQ(pair_answer(port, "127.0.0.2", right), kTooManyCodes) << "the lockout outlives the flood";
}

TEST_F(ShareServer, TheShareTabShowsACodeWithAtLeastAMinuteLeft) {
  const std::int64_t now = t.app->clock().now_unix();
  auto shown = [&] {
    const std::string url = share_status(*t.app)["pairUrl"];
    return url.substr(url.find("?pair=") + 6);
  };
  const std::string first = shown();
  // Exactly kPairingShownLife left is still enough to show the code; the step below takes one
  // second less and gets a new one.
  t.app->states().get<Share>().with([&](Share& s) { s.pairing_expires = now + kPairingShownLife; });
  EXPECT_EQ(shown(), first) << "a minute left";
  t.app->states().get<Share>().with([&](Share& s) { s.pairing_expires = now + kPairingShownLife - 1; });
  const std::string second = shown();
  EXPECT_NE(second, first);
  // The expiry is compared with "at least", since the clock may have moved on since `now` was
  // read.
  EXPECT_GE(t.app->states().get<Share>().with([](Share& s) { return s.pairing_expires; }), now + kPairingLifetime);
  // A phone that scanned the code before still pairs with it until its end; so does one with the new.
  EXPECT_EQ(pair_answer(port, "127.0.0.2", first), "paired");
  EXPECT_EQ(pair_answer(port, "127.0.0.3", second), "paired");
  // The earlier code has an expiry of its own. Moving it into the past ends that code without
  // touching the newer one.
  t.app->states().get<Share>().with([&](Share& s) { s.previous_expires = now - 1; });
  EXPECT_EQ(pair_answer(port, "127.0.0.4", first), kCodeRunOut);
}

TEST_F(ShareServer, RefusesForeignHostsAndBodiesWhereNoneBelongs) {
  const std::string token = pair("Anna");
  const std::string p = std::to_string(port);
  struct Case {
    std::string head;
    int status;
  };
  // The Host has to be the address together with the port: another port, no port or no Host at all
  // is refused. A foreign Origin isn't refused by itself, but its answer carries no header that
  // would open it to the other site's script. A GET that brings a body is refused with 413.
  const std::vector<Case> cases{
      {"GET / HTTP/1.1\r\nHost: evil.example:" + p + "\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 403},  // a name that resolves here
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 403},
      {"GET / HTTP/1.0\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example\r\n", 200},
      {"GET /api/hello HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nX-Ostrolune-Token: " + token +
           "\r\nContent-Length: 5\r\n\r\nhello",
       413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    std::string req = c.head;
    // The case that ends in "hello" has its blank line and its body already; anything added there
    // would follow the body instead of joining the head.
    if (!req.ends_with("hello")) req += "Connection: close\r\n\r\n";
    const std::string answer = raw_exchange("127.0.0.1", port, req);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status)) || answer.starts_with("HTTP/1.0 " + std::to_string(c.status)))
        << answer.substr(0, 80);
    EXPECT_EQ(answer.find("Access-Control-"), std::string::npos);
  }
  // A header line past the cap.
  const std::string big = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nX-Big: " + std::string(9000, 'a') + "\r\nConnection: close\r\n\r\n";
  EXPECT_TRUE(raw_exchange("127.0.0.1", port, big).starts_with("HTTP/1.1 431"));
}

// Whether the server serves `s` now: false when it closed it or left it unanswered a moment.
bool served(core::net::SocketHandle s, std::uint16_t port) {
  const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (core::net::send_some(s, req.data(), req.size()) < 0) return false;
  // Silence counts as not served: a connection without a place may stay open and simply get no
  // answer.
  if (core::net::wait_readable(s, std::chrono::milliseconds(1500)) != core::net::Wait::Ready) return false;
  char buf[64] = {};
  // "HTTP/1.1 200" is 12 characters long, so that much is read. The buffer starts out zeroed,
  // which keeps the text terminated for string_view. The rest of the answer stays unread.
  return core::net::receive_some(s, buf, 12) > 0 && std::string_view(buf).starts_with("HTTP/1.1 200");
}

TEST_F(ShareServer, ABodyWithoutOneClearEndIsRefusedAndTheConnectionEnds) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A valid ask with the current code. In the case with two lengths, a server that went by the
  // first one would read it whole and pair the phone; the empty device list at the end rules that
  // out.
  const std::string body = R"({"code":")" + code() + R"(","name":"p"})";
  // Read by the other length, the rest would be a request of its own.
  const std::string smuggled = "GET /manifest.json HTTP/1.1\r\n" + host + "\r\n";
  // With chunked coding the body ends at "0" and a blank line, and the GET behind it is a second
  // request; by Content-Length those same bytes belong to the body. With two lengths the GET is
  // either outside the body or part of it.
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"a length and a transfer coding", "POST /api/pair HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled},
      {"two lengths", "POST /api/pair HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nContent-Length: " + std::to_string(body.size() + smuggled.size()) +
                          "\r\n\r\n" + body + smuggled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = raw_exchange("127.0.0.1", port, c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 200);
    // The search starts at 1 to step over the first status line. A second one would mean that the
    // trailing GET was answered as well.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "one answer, then the end: " << answer;
    // raw_exchange gives up after 20 s of silence, so less than 10 s shows that the server closed
    // and not that the wait ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the server ended the connection";
  }
  EXPECT_TRUE(t.app->states().get<Share>().with([](Share& s) { return s.devices.empty(); }));
}

TEST_F(ShareServer, LimitsConnectionsPerAddressAndInTotal) {
  // Connections that send nothing yet hold their places until the idle time-out.
  std::vector<core::net::SocketHandle> held;
  // The sockets stay open in `held` until the end of the test, as closing one would free its
  // place.
  auto hold = [&](const std::string& from) {
    auto s = core::net::connect_from(from, "127.0.0.1", port);
    EXPECT_GE(s, 0);
    held.push_back(s);
  };
  auto fresh = [&](const std::string& from) {
    auto s = core::net::connect_from(from, "127.0.0.1", port);
    // A connect that works proves little, because the system may complete it before the server has
    // looked at the connection. Being served is therefore judged by an answered request.
    const bool ok = s >= 0 && served(s, port);
    core::net::close_socket(s);
    return ok;
  };
  for (int i = 0; i < 8; ++i) hold("127.0.0.2");
  EXPECT_FALSE(fresh("127.0.0.2")) << "the 9th from one address";
  EXPECT_TRUE(fresh("127.0.0.3")) << "another address is served";
  // The held places come from addresses of their own: the server may not have seen the served
  // connection's end yet, which would make a ninth from its address.
  for (int a = 4; a <= 10; ++a) {
    for (int i = 0; i < 8; ++i) hold("127.0.0." + std::to_string(a));
  }
  EXPECT_FALSE(fresh("127.0.0.11")) << "the 65th";
  for (auto s : held) core::net::close_socket(s);
}

TEST_F(ShareServer, EndsAConnectionWhoseHeadIsTooSlow) {
  ASSERT_EQ(set_sharing(*t.app, false), std::nullopt);
  // Short enough for the test to see the deadline pass; it is set while sharing is off, so the
  // next start runs with it.
  t.app->states().get<Share>().with([](Share& s) { s.config.head_deadline = std::chrono::milliseconds(300); });
  ASSERT_EQ(set_sharing(*t.app, true), std::nullopt);
  auto s = core::net::connect_from("127.0.0.1", "127.0.0.1", port);
  ASSERT_GE(s, 0);
  // Stops in the middle of the Host line, so the head has no end yet.
  const std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1";
  core::net::send_some(s, part.data(), part.size());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(core::net::wait_readable(s, std::chrono::seconds(20)), core::net::Wait::Ready);
  char buf[16];
  // The socket became readable because it was closed: 0 is an orderly end, less than 0 a reset. An
  // answer would have given bytes here.
  EXPECT_LE(core::net::receive_some(s, buf, sizeof buf), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  core::net::close_socket(s);
}

// A connection from `from` that has sent `head`; -1 when it couldn't connect.
core::net::SocketHandle open_with(const std::string& from, std::uint16_t port, const std::string& head) {
  auto s = core::net::connect_from(from, "127.0.0.1", port);
  if (s >= 0) core::net::send_some(s, head.data(), head.size());
  return s;
}

// The rest of the answer on `s` until the server closes it or 20 s pass.
std::string answer_on(core::net::SocketHandle s) {
  std::string out;
  char buf[4096];
  while (core::net::wait_readable(s, std::chrono::seconds(20)) == core::net::Wait::Ready) {
    auto n = core::net::receive_some(s, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// One send may take just part of the bytes, so what was taken is cut off and the rest is sent
// again until nothing is left. False means that some of the bytes didn't go out.
bool send_all(core::net::SocketHandle s, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = core::net::send_some(s, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Builds the head alone. The length is whatever the caller announces, so a test can send the body
// in pieces, or not at all.
std::string upload_head(std::uint16_t port, const std::string& token, const std::string& target, std::size_t length) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Ostrolune-Token: " + token +
         "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

TEST_F(ShareServer, SwitchingOffAnswersAtOnceAndLetsAnUploadInProgressFinish) {
  const std::string token = pair("Anna");
  const std::string body(2'000'000, 'x');
  auto s = open_with("127.0.0.1", port, upload_head(port, token, "/api/send?batch=late&name=late.bin", body.size()));
  ASSERT_GE(s, 0);
  ASSERT_TRUE(send_all(s, std::string_view(body).substr(0, body.size() / 2)));
  // The first half has been taken in: the batch is open.
  const auto opened = [&] { return t.app->states().get<Share>().with([](Share& st) { return !st.batches.empty(); }); };
  // Looks every 5 ms, up to 2000 times, so about 10 s at most. Without this wait sharing could be
  // switched off before the server had begun to read the upload.
  for (int i = 0; i < 2000 && !opened(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(opened());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(set_sharing(*t.app, false), std::nullopt);
  // Half of the body is still held back by this test, so a switch that waited for the upload
  // couldn't finish before its own time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "answered without waiting";
  // No new connection is taken, and the port is free for the next start.
  EXPECT_LT(core::net::connect_from("127.0.0.1", "127.0.0.1", port), 0);
  // The connection opened before the switch outlives the listener, and the server goes on reading
  // from it.
  ASSERT_TRUE(send_all(s, std::string_view(body).substr(body.size() / 2)));
  const std::string answer = answer_on(s);
  core::net::close_socket(s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);
  const auto files = t.app->states().get<Share>().with([](Share& st) { return st.batches.at(0).files; });
  ASSERT_EQ(files.size(), 1u);
  // The full 2,000,000 bytes show that the halves sent before and after the switch ended up in one
  // file.
  EXPECT_EQ(files[0].size, body.size());
}

// Switched off and at once on again, sharing listens on the same port: the old listener is gone
// when switching off returns, even while the server's own thread still waits on it.
TEST_F(ShareServer, SwitchingOffAndOnAtOnceListensOnTheSamePort) {
  // Whether an old listener is still around depends on the timing of two threads, so a single
  // round could pass by luck. Many rounds make such a clash likely to show.
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(set_sharing(*t.app, false), std::nullopt) << round;
    ASSERT_EQ(set_sharing(*t.app, true), std::nullopt) << round;
    ASSERT_EQ(t.app->states().get<Share>().with([](Share& st) { return st.config.port; }), port);
  }
}

TEST_F(ShareServer, SlowBodiesFromEightAddressesNeitherHoldThePlacesNorShutAPhoneOut) {
  ASSERT_EQ(set_sharing(*t.app, false), std::nullopt);
  // Long enough for the phone's requests to run while the slow bodies hold their places, and short
  // enough to see those ended.
  t.app->states().get<Share>().with([](Share& st) { st.config.head_deadline = std::chrono::milliseconds(3000); });
  ASSERT_EQ(set_sharing(*t.app, true), std::nullopt);
  port = t.app->states().get<Share>().with([](Share& st) { return st.config.port; });
  const std::string token = pair("Anna");
  // 8 addresses, 8 connections each: all the open places, each a 4 KiB pairing body sent a byte at a time.
  const std::string body = R"({"code":"000000","name":")" + std::string(4000, 'a') + R"("})";
  // The head is complete and the body has begun with its first byte, so it is the time for the
  // body that runs out here, not the time for the head.
  const std::string head = "POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n{";
  std::vector<core::net::SocketHandle> slow;
  for (int a = 0; a < 8; ++a) {
    for (int i = 0; i < 8; ++i) {
      auto s = open_with("127.0.5." + std::to_string(a + 1), port, head);
      ASSERT_GE(s, 0);
      slow.push_back(s);
    }
  }
  const auto held = std::chrono::steady_clock::now();
  // A paired phone is still served: its hello, and an upload.
  auto c = client();
  httplib::Headers h{{"X-Ostrolune-Token", token}};
  // The slow connections fill the 64 open places, so this request and the upload after it get
  // through on the places kept for paired phones.
  auto hello = c.Get("/api/hello", h);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
  auto up = c.Post("/api/send?batch=p&name=photo.jpg", h, std::string(300'000, 'p'), "application/octet-stream");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200);
  // A stranger in a kept place is turned away.
  EXPECT_TRUE(raw_exchange("127.0.6.1", port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")
                  .starts_with("HTTP/1.1 503"));
  // The slow bodies are ended once their time is up, although each keeps sending.
  std::size_t open = slow.size();
  while (open > 0 && std::chrono::steady_clock::now() - held < std::chrono::seconds(15)) {
    open = 0;
    for (auto s : slow) {
      if (core::net::peer_closed(s)) continue;
      ++open;
      // The result doesn't matter: if the server closes between the check and this send, the next
      // pass sees it.
      core::net::send_some(s, "a", 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(open, 0u);
  for (auto s : slow) core::net::close_socket(s);
  // The places are free again once the server has closed its ends.
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  bool served_again = false;
  // The server may need a moment to notice the closed ends, so the request is tried up to 100
  // times with 50 ms between tries.
  for (int i = 0; i < 100 && !served_again; ++i) {
    served_again = raw_exchange("127.0.6.1", port, get).starts_with("HTTP/1.1 200");
    if (!served_again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served_again);
}

TEST_F(ShareServer, ALongTextKeepsItsFirstMillionBytesAndOnePastTheCapIsRefused) {
  const std::string token = pair("Anna");
  httplib::Headers h{{"X-Ostrolune-Token", token}};
  auto c = client();
  std::string text(3'000'000, 'a');
  // Marks the millionth byte, at index 999,999. If the kept text is 1,000,000 bytes long and ends
  // in this letter, it is the beginning of the text and not some other part.
  text[999'999] = 'z';
  auto r = c.Post("/api/text?batch=long", h, text, "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  const auto texts = t.app->states().get<Share>().with([](Share& st) { return st.batches.at(0).texts; });
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].size(), 1'000'000u);
  EXPECT_EQ(texts[0].back(), 'z');
  // Past the cap the head alone is answered.
  const std::string answer = raw_exchange("127.0.0.1", port, upload_head(port, token, "/api/text?batch=huge", 64u << 20));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 80);
}

TEST_F(ShareServer, AcceptAndDeclineMoveExactlyTheStagedFiles) {
  const std::string token = pair("Anna");
  httplib::Headers h{{"X-Ostrolune-Token", token}};
  auto c = client();
  // Both files have the same name and the same length but different content, so the checks below
  // can tell whether one replaced the other. The second is staged as "IMG_0001 (2).jpg".
  auto r1 = c.Post("/api/send?batch=b1&total=3&name=IMG_0001.jpg", h, std::string("\xFF\xD8photo", 7), "application/octet-stream");
  auto r2 = c.Post("/api/send?batch=b1&total=3&name=IMG_0001.jpg", h, std::string("\xFF\xD8other", 7), "application/octet-stream");
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->body, R"({"batch":"b1"})");
  // Two of the three announced parts are in. The text further down is the third and turns the
  // status to "waiting".
  EXPECT_EQ(c.Get("/api/batch?id=b1", h)->body, R"({"status":"uploading"})");
  EXPECT_TRUE(fs::exists(staging / "b1" / "IMG_0001 (2).jpg"));
  ASSERT_EQ(c.Post("/api/text?batch=b1&total=3", h, "  http://x", "text/plain")->status, 200);
  EXPECT_EQ(c.Get("/api/batch?id=b1", h)->body, R"({"status":"waiting"})");
  // Another phone can't add to it, nor can anyone once it waits.
  const std::string other = pair("Ben");
  EXPECT_EQ(c.Post("/api/text?batch=b1", httplib::Headers{{"X-Ostrolune-Token", other}}, "x", "text/plain")->status, 409);

  // A stray file in the folder is not the batch's and stays out of Downloads.
  common::testing::write(staging / "b1" / "stray.txt", "not sent");
  auto answer = answer_batch(*t.app, "b1", true, false);
  ASSERT_TRUE(answer) << answer.error();
  // The text counts as a link in spite of its leading spaces, yet it reaches the clipboard
  // unchanged.
  EXPECT_EQ(*answer, "Got 2 photos and a link from Anna: files in Downloads/Ostrolune, text copied.");
  const fs::path downloads = t.desktop->downloads / "Ostrolune";
  EXPECT_EQ(common::testing::read(downloads / "IMG_0001.jpg"), std::string("\xFF\xD8photo", 7));
  EXPECT_EQ(common::testing::read(downloads / "IMG_0001 (2).jpg"), std::string("\xFF\xD8other", 7));
  EXPECT_FALSE(fs::exists(downloads / "stray.txt"));
  // The folder goes as a whole once the batch has landed, stray file included.
  EXPECT_FALSE(fs::exists(staging / "b1"));
  EXPECT_EQ(t.desktop->clipboard_text, "  http://x");
  // With its files moved, the batch can't be accepted a second time.
  EXPECT_EQ(answer_batch(*t.app, "b1", true, false).error(), "That transfer is gone");

  // Declined: the staged file goes, Downloads gets nothing.
  ASSERT_EQ(c.Post("/api/send?batch=b2&name=report.pdf", h, "%PDF-1", "application/pdf")->status, 200);
  EXPECT_EQ(answer_batch(*t.app, "b2", false, false).value(), "Turned down.");
  EXPECT_FALSE(fs::exists(staging / "b2"));
  EXPECT_FALSE(fs::exists(downloads / "report.pdf"));
  EXPECT_EQ(c.Get("/api/batch?id=b2", h)->body, R"({"status":"declined"})");
  // A declined batch is remembered under its id, so later parts for it are refused and don't open
  // a new batch.
  EXPECT_EQ(c.Post("/api/send?batch=b2", h, "x", "text/plain")->status, 409);
}

TEST_F(ShareServer, ABatchIsAcceptedOnlyWhenEachFileHasLanded) {
  const std::string token = pair("Anna");
  httplib::Headers h{{"X-Ostrolune-Token", token}};
  auto c = client();
  ASSERT_EQ(c.Post("/api/send?batch=b&total=2&name=a.jpg", h, "A", "application/octet-stream")->status, 200);
  ASSERT_EQ(c.Post("/api/send?batch=b&total=2&name=b.jpg", h, "B", "application/octet-stream")->status, 200);
  // b.jpg can't be moved (gone from staging for now); a stray file keeps the folder from being empty.
  common::testing::write(staging / "b" / "stray.txt", "not sent");
  const fs::path aside = t.dir.path() / "aside";
  // Moving a.jpg works and moving b.jpg fails, which leaves the batch half landed.
  fs::rename(staging / "b" / "b.jpg", aside);
  auto first = answer_batch(*t.app, "b", true, false);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("No such file"), std::string::npos) << first.error();
  // Back to "waiting" and not failed for good, so the same batch can be accepted again once the
  // cause is gone.
  EXPECT_EQ(c.Get("/api/batch?id=b", h)->body, R"({"status":"waiting"})");
  const Json waiting = share_status(*t.app)["waiting"];
  ASSERT_EQ(waiting.size(), 1u);
  // The error is kept at the file it belongs to. The landed a.jpg stays in the list without one.
  EXPECT_EQ(waiting[0]["files"].dump(),
            R"([{"name":"a.jpg","size":1},{"name":"b.jpg","size":1,"error":")" + first.error() + R"("}])");
  const fs::path downloads = t.desktop->downloads / "Ostrolune";
  EXPECT_EQ(common::testing::read(downloads / "a.jpg"), "A");
  EXPECT_TRUE(fs::is_directory(staging / "b")) << "the staging folder stays for the file left";

  fs::rename(aside, staging / "b" / "b.jpg");
  auto second = answer_batch(*t.app, "b", true, false);
  ASSERT_TRUE(second) << second.error();
  // The sentence counts the whole batch, although this second try had just b.jpg left to move.
  EXPECT_EQ(*second, "Got 2 photos from Anna: saved in Downloads/Ostrolune.");
  EXPECT_EQ(common::testing::read(downloads / "b.jpg"), "B");
  EXPECT_FALSE(fs::exists(downloads / "a (2).jpg")) << "a landed file is not moved again";
  EXPECT_EQ(c.Get("/api/batch?id=b", h)->body, R"({"status":"accepted"})");
  EXPECT_FALSE(fs::exists(staging / "b"));
}

// Staging on another file system than Downloads (/dev/shm here): each file is copied, and a name
// near the limit of one name still lands whole, extension and all.
TEST_F(ShareServer, ALongNameLandsFromAnotherFileSystem) {
  const fs::path shm = "/dev/shm";
  const auto here = core::files::file_id(t.dir.path()), there = core::files::file_id(shm);
  if (!here || !there || here->dev == there->dev) GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path other = shm / ("ostl-share-test-" + core::hash::random_hex(8));
  // Removes the folder when the test ends, also when a failed ASSERT leaves it early. The error
  // code overload keeps a failed removal from throwing out of the destructor.
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } gone{other};
  fs::create_directories(other);
  (void)set_sharing(*t.app, false);
  t.app->states().get<Share>().with([&](Share& s) { s.config.staging = other / "staging"; });
  ASSERT_EQ(set_sharing(*t.app, true), std::nullopt);
  port = t.app->states().get<Share>().with([](Share& s) { return s.config.port; });
  const std::string token = pair("Anna");
  std::string name;
  // Two letters of two bytes each per pass, so 60 passes give 240 bytes; with ".jpeg" the name has
  // 245. Linux file systems commonly allow 255 for one name, which leaves little room for anything
  // added while copying.
  for (int i = 0; i < 60; ++i) name += "\u0436\u00e9";  // 240 bytes, 120 characters
  name += ".jpeg";
  auto up = client().Post("/api/send?batch=long&name=" + core::encode::percent_encode(name), httplib::Headers{{"X-Ostrolune-Token", token}},
                          "J", "application/octet-stream");
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  auto answer = answer_batch(*t.app, "long", true, false);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> landed;
  for (const auto& e : fs::directory_iterator(t.desktop->downloads / "Ostrolune")) landed.push_back(e.path().filename());
  // A single entry also shows that the copy left no partial file beside the finished one.
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_TRUE(landed[0].ends_with(".jpeg")) << landed[0];
  // The name sent has 245 bytes, so it has to be shortened, and in front of the extension, which
  // the check above wants whole.
  EXPECT_LE(landed[0].size(), 240u);
  EXPECT_EQ(common::testing::read(t.desktop->downloads / "Ostrolune" / landed[0]), "J");
}

TEST_F(ShareServer, AnUploadThatWouldFillTheDiskLeavesNothingStaged) {
  const std::string token = pair("Anna");
  // 2 to the power of 62 bytes is more than a real disk has free, so any upload runs into the
  // reserve. The running server takes the new value without a restart.
  t.app->states().get<Share>().with([](Share& s) { s.config.free_reserve = std::uint64_t(1) << 62; });
  httplib::Headers h{{"X-Ostrolune-Token", token}};
  auto c = client();
  auto sized = c.Post("/api/send?batch=full&total=2&name=a.bin", h, std::string(100000, 'a'), "application/octet-stream");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->status, 500);
  EXPECT_EQ(sized->body, "Couldn't save: There isn't enough free space on this PC.");
  // A chunked body, whose length isn't known before it arrives.
  auto chunked = c.Post("/api/send?batch=full&total=2&name=b.bin", h,
                        [](std::size_t offset, httplib::DataSink& sink) {
                          // `offset` is the number of bytes sent so far, so this sends four pieces
                          // of 50,000 and then ends the body at 200,000.
                          if (offset < 200000) {
                            std::string piece(50000, 'b');
                            sink.write(piece.data(), piece.size());
                          } else {
                            sink.done();
                          }
                          return true;
                        },
                        "application/octet-stream");
  // The server may refuse while the client is still sending, and the client may then report a
  // broken connection instead of an answer. Both are fine here, as what counts is the state
  // checked below.
  if (chunked) {
    EXPECT_EQ(chunked->status, 500);
  }
  std::error_code ec;
  // An empty folder may stay behind. Whether it exists is asked first, because is_empty fails on a
  // missing path.
  EXPECT_TRUE(!fs::exists(staging / "full") || fs::is_empty(staging / "full", ec));
  // The batch itself was opened by the first upload, but neither refused file may be listed in it.
  EXPECT_EQ(t.app->states().get<Share>().with([](Share& s) { return s.batches.at(0).files.size(); }), 0u);
}

TEST_F(ShareServer, TheOutboxIsServedUntilRemoved) {
  const std::string token = pair("Anna");
  common::testing::write(t.dir.path() / "a b.pdf", "%PDF-1.4 body");
  // The second path is a folder and is left out, so the note and the PDF make the "2 things" in
  // the sentence.
  const fs::path files[] = {t.dir.path() / "a b.pdf", t.dir.path()};
  auto sent = send_to_phone(*t.app, files, std::string("a note"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, "2 things ready on your phone: open Ostrolune there.");
  httplib::Headers h{{"X-Ostrolune-Token", token}};
  auto c = client();
  const Json inbox = Json::parse(c.Get("/api/inbox", h)->body);
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0]["kind"], "text");
  EXPECT_EQ(inbox[1]["name"], "a b.pdf");
  const std::string id = inbox[1]["id"];
  auto file = c.Get("/api/get?id=" + id, h);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, "%PDF-1.4 body");
  EXPECT_EQ(file->get_header_value("Content-Type"), "application/pdf");
  // Raw, since the client library decodes header values.
  const std::string raw = raw_exchange("127.0.0.1", port, "GET /api/get?id=" + id + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      std::to_string(port) + "\r\nX-Ostrolune-Token: " + token + "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(raw.find("Content-Disposition: attachment; filename*=UTF-8''a%20b.pdf\r\n"), std::string::npos) << raw;
  // "view" counts by being there, without a value; it asks for the file to be shown rather than
  // saved.
  EXPECT_EQ(c.Get("/api/get?id=" + id + "&view", h)->get_header_value("Content-Disposition"), "inline");
  // A text is handed over in the inbox itself, so its id leads to no file.
  EXPECT_EQ(c.Get("/api/get?id=" + inbox[0]["id"].get<std::string>(), h)->status, 404);
  fs::remove(t.dir.path() / "a b.pdf");
  // The outbox refers to the file where it lies and keeps no copy, so deleting the original makes
  // the item unavailable.
  EXPECT_EQ(c.Get("/api/get?id=" + id, h)->body, kFileGone);
  t.app->states().get<Share>().with([](Share& s) { s.outbox.clear(); });
  EXPECT_EQ(c.Get("/api/inbox", h)->body, "[]");
}

TEST_F(ShareServer, StatusShowsWaitingBatchesAndNamesPhonesWithoutTheirTokens) {
  const std::string token = pair("Anna");
  httplib::Headers h{{"X-Ostrolune-Token", token}};
  auto c = client();
  ASSERT_EQ(c.Post("/api/send?batch=w&total=2&name=a.txt", h, "a", "text/plain")->status, 200);
  Json st = share_status(*t.app);
  std::vector<std::string> keys;
  for (const auto& [k, v] : st.items()) keys.push_back(k);
  // The order is compared too, since ordered_json keeps keys as they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "pcName", "address", "pairUrl", "qrSvg", "devices", "peers", "waiting",
                                            "outbox", "history", "folder"}));
  EXPECT_TRUE(st["waiting"].empty()) << "still uploading";
  ASSERT_EQ(c.Post("/api/text?batch=w&total=2", h, "b", "text/plain")->status, 200);
  st = share_status(*t.app);
  ASSERT_EQ(st["waiting"].size(), 1u);
  // Compared as text, which checks the order of the keys along with the values. The time comes
  // from the clock, so it is taken over from the answer itself.
  const Json expected{{"id", "w"}, {"from", "Anna"}, {"files", Json::array({Json{{"name", "a.txt"}, {"size", 1}}})},
                                         {"texts", Json::array({"b"})}, {"total", 2}, {"status", "waiting"},
                      {"time", st["waiting"][0]["time"]}};
  EXPECT_EQ(st["waiting"][0].dump(), expected.dump());
  // The page gets an opaque id, which share_device takes in place of the token.
  const std::string ref = st["devices"][0]["token"];
  EXPECT_NE(ref, token);
  EXPECT_EQ(st.dump().find(token), std::string::npos);
  // A phone without a push subscription has no push key, never null; one with it has its text.
  EXPECT_FALSE(st["devices"][0].contains("push")) << st["devices"][0].dump();
  t.app->states().get<Share>().with([](Share& s) { s.devices.at(0).push = R"({"endpoint":"https://push.example/1"})"; });
  EXPECT_EQ(share_status(*t.app)["devices"][0].value("push", ""), R"({"endpoint":"https://push.example/1"})");
  common::CommandTable table;
  register_commands(table);
  // Goes through the command table with JSON text, so the decoding of the arguments is tested
  // together with the command.
  auto args = common::decode_args(*table.find("share_device"), table, R"({"token":")" + ref + R"(","autoAccept":true,"remove":false})");
  ASSERT_TRUE(args);
  const std::string window = "main";
  common::Context ctx{*t.app, window};
  ASSERT_TRUE((*table.body("share_device"))(*args, ctx));
  EXPECT_TRUE(t.app->states().get<Share>().with([](Share& s) { return s.devices.at(0).auto_accept; }));
  // Outbox expiry: a day old goes, a second younger stays.
  const std::int64_t now = t.app->clock().now_unix();
  t.app->states().get<Share>().with([&](Share& s) {
    s.outbox.push_back(OutboxItem{"old", "text", "", 0, "x", now - kOutboxLife, std::nullopt});
    // The 5 s of margin keep this item from expiring if the clock moves on before share_status
    // looks. The item after it has a time in the future, which doesn't count as expired.
    s.outbox.push_back(OutboxItem{"young", "text", "", 0, "y", now - kOutboxLife + 5, std::nullopt});
    s.outbox.push_back(OutboxItem{"ahead", "text", "", 0, "z", now + 1000, std::nullopt});
  });
  st = share_status(*t.app);
  std::vector<std::string> ids;
  for (const auto& i : st["outbox"]) ids.push_back(i["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"young", "ahead"}));
}

TEST_F(ShareServer, ATakenPortIsReportedAndEnabledStays) {
  const std::uint16_t taken = port;
  ASSERT_EQ(set_sharing(*t.app, false), std::nullopt);
  // Something else listens on the port now.
  auto other = platform::http::start_server({.address = "127.0.0.1", .port = taken}, [](const platform::http::Request&) {
    return platform::http::Head(platform::http::Response{});
  });
  ASSERT_TRUE(other);
  auto err = set_sharing(*t.app, true);
  ASSERT_TRUE(err);
  // The second half is the system's own text for a port in use.
  EXPECT_EQ(*err, "Couldn't start sharing: Address already in use");
  // It was false after the switch-off, and a start that fails must not turn it on.
  EXPECT_FALSE(t.app->states().get<Share>().with([](Share& s) { return s.enabled; }));
  (*other)->stop(std::chrono::milliseconds(0));
  // The failed start has left nothing behind that would block a later one on the same port.
  EXPECT_EQ(set_sharing(*t.app, true), std::nullopt);
}

}  // namespace
}  // namespace ostl::share
