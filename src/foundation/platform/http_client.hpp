#pragma once
// The program's one HTTP client: every request to another machine (downloads, update feeds, phone
// notifications, sends to other PCs) goes through http_send, so that certificate checks, proxies,
// time limits and size limits are set in one place. One fresh connection per request.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::platform {

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order
  std::string body;                  // used unless `body_file` is set
  std::FILE* body_file = nullptr;    // streamed from where it stands
  std::uint64_t body_length = 0;     // announced length of `body_file`
  std::string user_agent;            // empty: no User-Agent header
  // The schemes the request and its redirects may use, as a list: "https", "http,https".
  std::string protocols = "https";
  int max_redirects = 0;             // 0: a redirect is answered as it is, never followed
  std::vector<std::string> resolve;  // "host:port:address" pins, so no second lookup happens
  std::string ca_file;               // PEM bundle trusted instead of the system's; empty: the system's
  // Straight to the address, never through a proxy that the environment names (http_proxy...).
  bool direct = false;
  // A status from 400 up ends the request as an error, and its body is never read.
  bool fail_on_error_status = false;
  long connect_timeout_seconds = 10;
  long low_speed_bytes = 1;     // a transfer that moves under this many bytes a second...
  long low_speed_seconds = 30;  // ...for this long is ended
  long timeout_seconds = 0;     // the whole request; 0 for none
  // How much of the answer's body is kept; past it the rest is read and dropped, or with
  // `fail_past_limit` the request ends as "the download is larger than N bytes" (an announced
  // length past it too, before anything is read).
  std::uint64_t answer_limit = 64 * 1024;
  bool fail_past_limit = false;
  // When set, the body goes here piece by piece instead of into the answer; an error text ends
  // the request with that error. `answer_limit` still bounds the whole body as above.
  std::function<std::optional<std::string>(std::string_view)> on_body;
};

struct HttpAnswer {
  long status = 0;
  std::string body;  // up to the request's answer limit; empty with `on_body`
};

// Why a request got no answer.
struct HttpFailure {
  std::string text;   // the size text above, an `on_body` error, else the client's own words
  int os_error = 0;   // the system's error number when a connection was refused or broke
};

// "io: " and the system's text when a connection was refused or broke, else the failure's text.
std::string failure_text(const HttpFailure& failure);

// Every status comes back as an answer (unless `fail_on_error_status`).
std::expected<HttpAnswer, HttpFailure> http_send(const HttpRequest& request);

// The parts of a web address as the client reads it; none when it is not one. `port` is the
// scheme's default when the address names none; `host` keeps an IPv6 literal's brackets.
struct WebAddress {
  std::string scheme;
  std::string host;
  int port = 0;
};
std::optional<WebAddress> parse_web_address(std::string_view url);

// The text of a failed size limit, as http_send answers it.
std::string larger_than_text(std::uint64_t limit);

}  // namespace ostl::platform
