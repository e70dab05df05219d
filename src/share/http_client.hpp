#pragma once
// One HTTP request through a fresh libcurl handle, as pushes and sends to other PCs make them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

namespace ostl::share {

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order
  std::string body;                  // used unless `body_file` is set
  std::FILE* body_file = nullptr;    // streamed from where it stands
  std::uint64_t body_length = 0;     // announced length of `body_file`
  std::string protocols = "http,https";
  std::vector<std::string> resolve;  // "host:port:address" pins, so no second lookup happens
  std::string ca_file;               // empty: the system's certificates
  // Straight to the address, never through a proxy that the environment names (http_proxy...).
  bool direct = false;
  long connect_timeout_seconds = 10;
  long low_speed_seconds = 30;  // ends a transfer that moves under 1 byte/s this long
  long timeout_seconds = 0;     // the whole request; 0 for none
  std::size_t answer_limit = 64 * 1024;
};

struct HttpAnswer {
  long status = 0;
  std::string body;  // up to the request's answer limit
};

// Every status comes back as an answer; the error describes a request that got none: "io: " and
// the system's text for a refused or failed connection, else the client's own words.
std::expected<HttpAnswer, std::string> http_send(const HttpRequest& request);

}  // namespace ostl::share
