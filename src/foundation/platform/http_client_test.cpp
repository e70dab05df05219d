/*
 * Exercises http_send over real loopback connections, with Peer as the plain HTTP server and a TLS
 * server for the certificate and stall tests. A test builds a request with plain() or secure(),
 * changes the field under test, sends it, and compares the answer with what the server recorded.
 * Peer's handlers run on other threads than the test, so its record is shared under a mutex; a
 * request is recorded before its response is filled in, so it is there once an answer has come
 * back. The address parser is tested from a table without any network.
 */
#include "platform/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/files.hpp"
#include "platform/testing.hpp"
#include "platform/tls_test_server.hpp"

namespace ostl::platform {
namespace {

namespace fs = std::filesystem;

// A plain HTTP server on 127.0.0.1 that keeps what it was sent.
struct Peer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards `got`, which the server's threads append to while the test thread reads it.
  std::mutex mu;
  std::vector<httplib::Request> got;

  // Routes are registered first, then the port is bound, and only then does the listening thread
  // start, so handlers see the final port. The constructor returns once the server is running,
  // which lets a test send at once and lets the destructor stop a server that has really started.
  Peer() {
    // Each handler holds its own copy of this lambda, because the local is gone when the
    // constructor returns. The copies share one `this`, so they all append to the same record.
    const auto keep = [this](const httplib::Request& req) {
      std::lock_guard g(mu);
      got.push_back(req);
    };
    server.Get("/hello", [keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.set_content("hello", "text/plain");
    });
    server.Get("/missing", [keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server.Get("/big", [keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      // 10000 bytes with an announced length: past the 4096-byte limit used below, yet within the
      // default limit of 64 KiB.
      res.set_content(std::string(10000, 'b'), "application/octet-stream");
    });
    // A body of unannounced length: the limit is met while reading.
    server.Get("/stream", [keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        // Ten pieces of 1000 bytes. Each temporary string lives until its write call has returned,
        // so the pointer stays valid for the write.
        for (int i = 0; i < 10; ++i) sink.write(std::string(1000, 's').data(), 1000);
        sink.done();
        return true;
      });
    });
    server.Get("/moved", [keep, this](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      // The port is read when the request arrives, since it is still 0 while the routes are being
      // registered.
      res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/hello");
    });
    server.Post("/upload", [keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.set_content("took " + std::to_string(req.body.size()), "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  // Stopping makes the listening call return, so the join can finish. The join has to come before
  // the members go, as the thread uses `server` and destroying a joinable std::thread ends the
  // program.
  ~Peer() {
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Returns a copy taken under the lock, so the caller can go through it while the server keeps
  // recording.
  std::vector<httplib::Request> requests() {
    std::lock_guard g(mu);
    return got;
  }
};

// A request for Peer: plain http has to be allowed because the default is https alone, and
// `direct` keeps a proxy set in the environment from changing the results.
HttpRequest plain(const std::string& url) {
  HttpRequest r;
  r.url = url;
  r.protocols = "http";
  r.direct = true;
  return r;
}

TEST(HttpClient, AnswersAndWhatTheServerWasSent) {
  Peer peer;
  HttpRequest r = plain(peer.url("/hello"));
  r.headers = {"Accept: text/plain", "X-Extra: 1"};
  r.user_agent = "Agent/1";
  auto answer = http_send(r);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "hello");

  // A status is an answer unless asked otherwise; then its body is never handed on.
  r.url = peer.url("/missing");
  answer = http_send(r);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "not here");
  // The same request now has to fail, with on_body set to show that not even a piece of the 404
  // page reaches the receiver.
  r.fail_on_error_status = true;
  bool handed = false;
  r.on_body = [&](std::string_view) -> std::optional<std::string> {
    handed = true;
    return std::nullopt;
  };
  answer = http_send(r);
  ASSERT_FALSE(answer);
  // Only the status number is looked for, because the rest of the message is the client's own
  // wording.
  EXPECT_NE(answer.error().text.find("404"), std::string::npos) << answer.error().text;
  EXPECT_FALSE(handed);

  const auto got = peer.requests();
  // The request that ended as an error still reached the server, so it counts as the third.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].get_header_value("Accept"), "text/plain");
  EXPECT_EQ(got[0].get_header_value("X-Extra"), "1");
  EXPECT_EQ(got[0].get_header_value("User-Agent"), "Agent/1");
  EXPECT_FALSE(got[0].has_header("Expect"));
}

TEST(HttpClient, PostsATextOrAFileWithoutAContentType) {
  Peer peer;
  testing::TempDir dir;
  const fs::path file = dir / "upload";
  const std::string content(200000, 'f');
  ASSERT_TRUE(core::files::create_exclusive(file, content));
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);

  HttpRequest r = plain(peer.url("/upload"));
  r.method = "POST";
  r.body = "some text";
  auto answer = http_send(r);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "took 9");

  // The same request is reused for the file: body_file takes the place of `body`, and its length
  // has to be given because the client streams from an open handle.
  r.body.clear();
  r.body_file = in;
  r.body_length = content.size();
  answer = http_send(r);
  // Closed before the assertion, which would leave the test early on failure and leak the handle.
  // http_send has returned by then and no longer needs it.
  std::fclose(in);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "took 200000");

  const auto got = peer.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, "some text");
  EXPECT_EQ(got[1].body, content);
  for (const auto& req : got) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_FALSE(req.has_header("Content-Type"));
    // An Expect: 100-continue field would have the client wait for the server's go-ahead before
    // sending the body.
    EXPECT_FALSE(req.has_header("Expect"));
  }
}

// Covers both ways of meeting the limit, cutting the body short or failing, with the body kept in
// the answer or handed to on_body.
TEST(HttpClient, TheAnswerLimit) {
  Peer peer;
  struct Case {
    std::string name;
    std::string path;
    bool fail = false;
    bool streamed = false;                  // through on_body
    std::optional<std::string> body = {};   // what is kept; none: the request fails
    std::size_t handed = 0;                 // bytes on_body saw
  };
  const std::string larger = larger_than_text(4096);
  // With a limit of 4096, /big announces 10000 bytes: without `fail` the first 4096 are kept or
  // handed on, with `fail` the request ends before any are. /stream announces nothing, so 4 pieces
  // of 1000 fit and the fifth, reaching 5000, goes past the limit. A streamed answer that succeeds
  // has an empty body.
  const std::vector<Case> cases = {
      {"kept up to the limit", "/big", false, false, std::string(4096, 'b')},
      {"the rest is dropped, streamed too", "/big", false, true, "", 4096},
      {"an announced length past the limit", "/big", true, true, std::nullopt, 0},
      {"a length met while reading", "/stream", true, true, std::nullopt, 4000},
      {"within the limit", "/hello", true, false, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r = plain(peer.url(c.path));
    r.answer_limit = 4096;
    r.fail_past_limit = c.fail;
    // Counted anew for each row; the receiver holds it by reference and is used only during
    // http_send.
    std::size_t handed = 0;
    if (c.streamed) {
      r.on_body = [&](std::string_view piece) -> std::optional<std::string> {
        handed += piece.size();
        return std::nullopt;
      };
    }
    const auto answer = http_send(r);
    if (c.body) {
      ASSERT_TRUE(answer) << answer.error().text;
      EXPECT_EQ(answer->body, *c.body);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().text, larger);
    }
    if (c.streamed) {
      // Pieces arrive as the server's chunks do: never past the limit.
      EXPECT_LE(handed, 4096u);
      // Only 0 and 4096 are fixed by the limit itself. The 4000 of the /stream row depends on how
      // the bytes are split on arrival, so that row is held to the upper bound alone.
      if (c.handed == 4096 || c.handed == 0) {
        EXPECT_EQ(handed, c.handed);
      }
    }
  }
}

// The body is within the default limit, so the receiver's text is the one reason to fail. The
// count of 1 shows that no piece follows the one that was refused.
TEST(HttpClient, AnErrorFromTheReceiverEndsTheRequestWithIt) {
  Peer peer;
  HttpRequest r = plain(peer.url("/big"));
  int calls = 0;
  r.on_body = [&](std::string_view) -> std::optional<std::string> {
    ++calls;
    return "the disk is full";
  };
  const auto answer = http_send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "the disk is full");
  EXPECT_EQ(calls, 1);
}

TEST(HttpClient, RedirectsSchemesPinsAndRefusals) {
  Peer peer;
  // Not followed unless asked, and then only so far.
  HttpRequest r = plain(peer.url("/moved"));
  auto answer = http_send(r);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 302);
  // /moved needs a single hop, so three are more than enough.
  r.max_redirects = 3;
  answer = http_send(r);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "hello");

  // A scheme the request may not use is never asked.
  const std::size_t before = peer.requests().size();
  r = plain(peer.url("/hello"));
  r.protocols = "https";
  EXPECT_FALSE(http_send(r));
  // An unchanged count shows that the request was refused before it reached the server, not after
  // an answer.
  EXPECT_EQ(peer.requests().size(), before);

  // A pinned name goes to the pinned address, with no lookup of its own.
  r = plain("http://pinned.invalid:" + std::to_string(peer.port) + "/hello");
  // Names under .invalid never resolve, so the pin is the only way to reach the server. The Host
  // field still carries the name and not the pinned address.
  r.resolve = {"pinned.invalid:" + std::to_string(peer.port) + ":127.0.0.1"};
  answer = http_send(r);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "hello");
  EXPECT_EQ(peer.requests().back().get_header_value("Host"), "pinned.invalid:" + std::to_string(peer.port));

  // A refused connection carries the system's error.
  int closed = 0;
  {
    // Lives just long enough to obtain a port and free it again, which leaves a port with no
    // listener.
    Peer gone;
    closed = gone.port;
  }
  r = plain("http://127.0.0.1:" + std::to_string(closed) + "/hello");
  answer = http_send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().os_error, ECONNREFUSED);
  EXPECT_EQ(failure_text(answer.error()), "io: Connection refused");
  // An error number of 0 means no system error, so the text passes through without the "io: "
  // prefix.
  EXPECT_EQ(failure_text(HttpFailure{"plain words", 0}), "plain words");
}

TEST(HttpClient, DirectRequestsPassTheEnvironmentsProxy) {
  Peer peer;
  int dead = 0;
  {
    Peer gone;
    dead = gone.port;
  }
  const std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
  // A request that honours the proxy meets a port nobody listens on; a direct one arrives.
  testing::ScopedEnv env;
  env.set("http_proxy", proxy);
  env.unset("no_proxy");
  env.unset("NO_PROXY");
  HttpRequest r = plain(peer.url("/hello"));
  r.direct = false;
  const auto through = http_send(r);
  r.direct = true;
  const auto direct = http_send(r);
  EXPECT_FALSE(through);
  ASSERT_TRUE(direct) << direct.error().text;
  EXPECT_EQ(direct->body, "hello");
}

// Starts a TLS server with a certificate made for the test in a temporary folder. The folder is
// declared first so that it outlives the server.
struct HttpClientTls : ::testing::Test {
  testing::TempDir dir;
  std::unique_ptr<testing::TlsServer> server;

  void SetUp() override {
    // A fatal failure here skips the test body, so no test runs against a null server. TearDown
    // still runs, and resetting an empty pointer does nothing.
    ASSERT_TRUE(testing::make_test_certificate(dir.path()));
    server = std::make_unique<testing::TlsServer>(dir.path(), [](const std::string& path) {
      if (path == "/stall") return testing::Reply{200, std::string(100000, 'x'), "", 10};
      return testing::Reply{200, "secure"};
    });
  }
  void TearDown() override { server.reset(); }
  // Trusts the fixture's own cert.pem and keeps the default of https only.
  HttpRequest secure(const std::string& path) {
    HttpRequest r;
    r.url = server->url(path);
    r.ca_file = (dir / "cert.pem").string();
    r.direct = true;
    return r;
  }
};

TEST_F(HttpClientTls, TheCertificateIsCheckedForTheNameAsked) {
  auto answer = http_send(secure("/"));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "secure");

  // Not trusted by the system, so refused without the bundle.
  HttpRequest r = secure("/");
  r.ca_file.clear();
  EXPECT_FALSE(http_send(r));
  // Trusted, but made for 127.0.0.1, not for the name asked.
  const std::string port = std::to_string(server->port());
  r = secure("/");
  r.url = "https://elsewhere.invalid:" + port + "/";
  // The pin leads the other name to this same server, so the refusal comes from the certificate
  // and not from a failed lookup.
  r.resolve = {"elsewhere.invalid:" + port + ":127.0.0.1"};
  EXPECT_FALSE(http_send(r));
  // Only the first request got through; the two refused ones ended before the server counted a
  // request.
  EXPECT_EQ(server->requests(), 1);
}

TEST_F(HttpClientTls, AStalledTransferEnds) {
  HttpRequest r = secure("/stall");
  // The speed is judged over the last few seconds: a floor well above the few bytes sent ends it
  // within the second.
  r.low_speed_bytes = 1000;
  // Under 1000 bytes a second for one second is enough to end the transfer.
  r.low_speed_seconds = 1;
  r.timeout_seconds = 30;  // what ends it when the floor is not applied
  const auto started = std::chrono::steady_clock::now();
  const auto answer = http_send(r);
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().text.empty());
  // 20 seconds lies between the one-second floor and the 30-second total limit, so passing shows
  // that the floor ended the request, with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(WebAddress, Parts) {
  struct Case {
    std::string url;
    std::optional<WebAddress> parts;
  };
  // A missing port comes from the scheme, 443 for https and 80 for http. In "[::1]:9" the colons
  // inside the brackets belong to the host, and only the last one starts the port.
  const std::vector<Case> cases = {
      {"https://push.example.com/send/abc", WebAddress{"https", "push.example.com", 443}},
      {"https://push.example.com:8443/x", WebAddress{"https", "push.example.com", 8443}},
      {"http://127.0.0.1/", WebAddress{"http", "127.0.0.1", 80}},
      {"https://[::1]:9/", WebAddress{"https", "[::1]", 9}},
      {"not an address", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = parse_web_address(c.url);
    // Stops the test on a mismatch, so the comparisons below read `parts` only when it holds a
    // value.
    ASSERT_EQ(got.has_value(), c.parts.has_value());
    if (!got) continue;
    EXPECT_EQ(got->scheme, c.parts->scheme);
    EXPECT_EQ(got->host, c.parts->host);
    EXPECT_EQ(got->port, c.parts->port);
  }
}

}  // namespace
}  // namespace ostl::platform
