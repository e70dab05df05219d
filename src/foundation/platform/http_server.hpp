#pragma once
// An HTTP/1.1 server that faces the network: a thread per connection, connection limits in total
// and per address with places kept for trusted clients, an idle time-out, a deadline for each
// request that its body's bytes extend, capped header fields, request bodies handed over piece by
// piece as they arrive, file answers sent by the system, and a stop that lets requests finish.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/files.hpp"

namespace ostl::platform::http {

struct Header {
  std::string name;
  std::string value;
};

// A request as far as its head: the body comes later, to an Exchange.
struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<Header> headers;  // in the order received
  std::string remote_ip;
  std::optional<std::uint64_t> content_length;
  bool has_body = false;  // a body follows (a length above 0, or chunked)
  // The first field named `name` (ASCII case-insensitive); null when there is none.
  const std::string* header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  // A file answer: the open file, sent from its start for `file_size` bytes.
  core::files::UniqueFd file;
  std::uint64_t file_size = 0;
  std::vector<Header> headers;
};
// A plain-text answer in UTF-8.
Response plain_text(int status, std::string text);

// One request whose body is read: every piece goes to body(), then finish() gives the answer.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // A piece of the body; false stops the reading (the rest is read and dropped, up to the
  // server's discard limit, past which the connection is closed).
  virtual bool body(std::string_view piece) = 0;
  // The body ended (`complete`), or reading stopped. Also called when the connection broke
  // off; that answer is not sent.
  virtual Response finish(bool complete) = 0;
};

// Answers at once from the head (the body, if any, is not read), or reads the body.
using Head = std::variant<Response, std::unique_ptr<Exchange>>;
using Handler = std::function<Head(const Request&)>;

struct Options {
  std::string address = "0.0.0.0";
  std::uint16_t port = 0;  // 0: any free port (see Server::port)
  int backlog = 128;
  unsigned max_connections = 64;
  // Places beyond max_connections, only for requests that `trusted` accepts.
  unsigned reserved_connections = 16;
  unsigned max_per_address = 8;
  std::chrono::seconds idle_timeout{30};
  // From a connection's start, or the end of its previous request, to the end of the next head;
  // and to the end of its body, which every min_body_rate bytes received extend by a second.
  std::chrono::milliseconds head_deadline{30000};
  std::uint64_t min_body_rate = 16 * 1024;
  // Whether a request comes from a client that is served in a reserved place (read at its head).
  std::function<bool(const Request&)> trusted;
  std::size_t max_header_count = 64;
  std::size_t max_header_line = 8192;  // one field's name and value
  std::size_t connection_memory = 64 * 1024;  // bounds the whole head too
  std::uint64_t discard_limit = 1 << 20;
};

class Server {
 public:
  virtual ~Server() = default;  // stops, as stop() with no grace
  virtual std::uint16_t port() const = 0;
  // Stops listening at once (the port is free again), gives requests being handled up to
  // `grace` to end, then ends every connection and joins its thread. Idempotent.
  virtual void stop(std::chrono::milliseconds grace) = 0;
  // Stops listening at once and takes no further request, also on open connections; requests
  // being handled go on, within the time-outs. Never waits.
  virtual void stop_accepting() = 0;
  // No connection is left (after stop_accepting: every request has ended).
  virtual bool idle() const = 0;
};

// Listens and serves until stopped. The error is the system's message (for a taken port,
// "Address already in use").
std::expected<std::unique_ptr<Server>, std::string> start_server(Options options, Handler handler);

// This machine's own IPv4 addresses, loopback included, in dotted-decimal form.
std::vector<std::string> local_ipv4_addresses();

}  // namespace ostl::platform::http
