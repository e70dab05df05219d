// The network-facing HTTP server on libmicrohttpd: a thread per connection, the library's total
// and per-address connection limits and idle time-out, and a watchdog that ends connections whose
// request takes too long for the bytes it brings (the library's time-out only counts silence).
#include "platform/http_server.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <microhttpd.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/files.hpp"

namespace ostl::platform::http {
namespace {

using Steady = std::chrono::steady_clock;

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep bytes above 127 from reaching tolower as negative numbers, which is undefined.
bool same_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One request, created in on_uri before its headers are read. head_seen means it is counted in
// active_, stopped that the exchange wants no more body, and finished that finish() has been
// called and must not be called again.
struct RequestState {
  std::string raw_uri;
  bool head_seen = false;
  std::unique_ptr<Exchange> exchange;
  bool stopped = false;
  bool finished = false;
  std::uint64_t discarded = 0;
};

// One TCP connection, from the library's start notice to its close notice. The fields but the
// two atomics are guarded by the server's mutex.
struct Conn {
  // The watchdog skips a connection whose descriptor is still -1.
  int fd = -1;
  Steady::time_point since;  // the connection's start or its previous request's end
  bool in_head = true;  // waiting for a request head
  // Set once the watchdog has shut the socket down, so later rounds pass it over until the library
  // closes it.
  bool cut = false;
  bool reserved = false;  // in a place kept for trusted clients, until its head shows one
  bool trusted = false;
  std::atomic<std::uint64_t> received{0};  // body bytes of the current request
  std::atomic<bool> answering{false};  // the whole request is read and its answer is going out
  // Owned here, while the library carries a plain pointer to the same object from callback to
  // callback.
  std::unique_ptr<RequestState> current;
};

// A connection in a reserved place gets this long for its head.
constexpr std::chrono::milliseconds kReservedHeadDeadline{3000};

// The library calls on_connection at both ends of a connection and, for each request in between,
// on_uri, on_access several times and on_completed. These run on the connections' own threads, so
// the handler and the trusted check can be called by several threads at once. mu_ guards the
// connections and the counters; it is not recursive and is released before calls into the handler,
// an exchange or the library's stop.
class MhdServer final : public Server {
 public:
  MhdServer(Options o, Handler h) : opt_(std::move(o)), handler_(std::move(h)) {}
  ~MhdServer() override { stop(std::chrono::milliseconds(0)); }

  std::expected<void, std::string> listen_and_run();
  std::uint16_t port() const override { return port_; }
  void stop(std::chrono::milliseconds grace) override;
  void stop_accepting() override;
  bool idle() const override;

 private:
  static void* on_uri(void* cls, const char* uri, MHD_Connection* c);
  static MHD_Result on_access(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                              const char* upload, size_t* upload_size, void** con_cls);
  static void on_completed(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode code);
  static void on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code);
  // The library expects the length of the unescaped string. Returning it unchanged leaves percent
  // escapes as the client sent them.
  static size_t unescape_nothing(void*, MHD_Connection*, char* s) { return std::strlen(s); }

  MHD_Result head(MHD_Connection* c, RequestState& st, const char* method);
  MHD_Result queue(MHD_Connection* c, Response r, bool whole_request_read);
  void watchdog();
  Conn* conn_of(MHD_Connection* c);
  void end_request(Conn* conn, RequestState* st);

  Options opt_;
  Handler handler_;
  MHD_Daemon* daemon_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Not owning: on_connection inserts a Conn, and erases it under mu_ before deleting it, so the
  // watchdog can't meet a freed one.
  std::set<Conn*> conns_;
  unsigned active_ = 0;  // requests between their head and their completion
  bool stopping_ = false;
  bool draining_ = false;  // no new request is taken
  std::thread watchdog_;
  // Lets one of stop() and stop_accepting() run at a time, so daemon_ can't be cleared while the
  // other uses it. Taken before mu_; the library's callbacks don't take it, so they can finish
  // while stop() waits.
  std::mutex stop_mu_;
};

Conn* MhdServer::conn_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Conn*>(info->socket_context) : nullptr;
}

// What this returns is the pointer that on_access and on_completed later find in *con_cls.
void* MhdServer::on_uri(void* cls, const char* uri, MHD_Connection* c) {
  auto* self = static_cast<MhdServer*>(cls);
  Conn* conn = self->conn_of(c);
  auto st = std::make_unique<RequestState>();
  st->raw_uri = uri ? uri : "";
  RequestState* raw = st.get();
  if (conn) {
    std::lock_guard lock(self->mu_);
    conn->current = std::move(st);
    return raw;
  }
  return st.release();  // freed by on_completed
}

void MhdServer::on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
  auto* self = static_cast<MhdServer*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* conn = new Conn;
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      conn->fd = info->connect_fd;
    }
    conn->since = Steady::now();
    {
      std::lock_guard lock(self->mu_);
      // Past the open places a connection may stay only if its request turns out to be trusted.
      const auto open = std::ranges::count_if(self->conns_, [](const Conn* k) { return !k->trusted && !k->reserved; });
      // With max_connections at 2 and two ordinary connections open, a third is marked reserved.
      // Reserved and trusted ones are not counted, so once an ordinary one closes, the next
      // arrival gets an open place.
      conn->reserved = static_cast<unsigned>(open) >= self->opt_.max_connections;
      self->conns_.insert(conn);
    }
    *socket_context = conn;
    return;
  }
  auto* conn = static_cast<Conn*>(*socket_context);
  if (!conn) return;
  // Moved out under the lock but ended after it, because end_request takes the same mutex.
  std::unique_ptr<RequestState> left;
  {
    std::lock_guard lock(self->mu_);
    self->conns_.erase(conn);
    left = std::move(conn->current);
  }
  if (left) self->end_request(nullptr, left.get());
  delete conn;
  *socket_context = nullptr;
}

// Lets an exchange that never got its answer clean up; counts the request as done.
void MhdServer::end_request(Conn* conn, RequestState* st) {
  // finished is set before the call so that finish() can't run twice, and the call is made without
  // the lock because the exchange is the handler's code.
  if (st->exchange && !st->finished) {
    st->finished = true;
    try {
      (void)st->exchange->finish(false);
    } catch (...) {
    }
  }
  std::lock_guard lock(mu_);
  // Clearing the flag keeps active_ right if this runs again for the same request. A request
  // turned away while draining never set it, so it is not subtracted.
  if (st->head_seen) {
    st->head_seen = false;
    --active_;
    cv_.notify_all();
  }
  // The connection may bring another request: the clock and the byte count start over, so the next
  // head gets a full deadline.
  if (conn) {
    conn->in_head = true;
    conn->since = Steady::now();
    conn->received = 0;
    conn->answering = false;
  }
}

void MhdServer::on_completed(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode) {
  auto* self = static_cast<MhdServer*>(cls);
  auto* st = static_cast<RequestState*>(*con_cls);
  *con_cls = nullptr;
  if (!st) return;
  Conn* conn = self->conn_of(c);
  self->end_request(conn, st);
  // Declared outside the locked block, so the request and its exchange are destroyed after the
  // mutex is released.
  std::unique_ptr<RequestState> owned;
  {
    std::lock_guard lock(self->mu_);
    if (conn && conn->current.get() == st) owned = std::move(conn->current);
  }
  // Without a Conn, on_uri gave the state away as a plain pointer, and this is where it is freed.
  if (!owned && !conn) delete st;
}

MHD_Result MhdServer::queue(MHD_Connection* c, Response r, bool whole_request_read) {
  if (whole_request_read) {
    // Takes the connection off the watchdog's list of concerns, so a long download is not cut for
    // its duration; the library's idle time-out still applies.
    if (Conn* conn = conn_of(c)) conn->answering = true;
  }
  MHD_Response* resp = nullptr;
  if (r.file) {
    // The response takes over the descriptor and closes it when it is destroyed.
    resp = MHD_create_response_from_fd64(r.file_size, r.file.release());
  } else {
    // The bytes are sent after this function has returned and r is gone, hence the copy.
    resp = MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (!resp) return MHD_NO;
  if (!r.content_type.empty()) MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, r.content_type.c_str());
  for (const Header& h : r.headers) MHD_add_response_header(resp, h.name.c_str(), h.value.c_str());
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(r.status), resp);
  // Gives up this function's reference; the library holds its own until the answer has been sent.
  MHD_destroy_response(resp);
  return ok;
}

struct HeaderWalk {
  std::vector<Header>* out;
  std::size_t max_line;
  bool too_long = false;
};

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* walk = static_cast<HeaderWalk*>(cls);
  std::string k = key ? key : "", v = value ? value : "";
  // Name and value are added without the separator: with a limit of 10, "Host" and "a.b.com" make
  // 11 and are too long. The walk goes on, and head() answers once it is over.
  if (k.size() + v.size() > walk->max_line) walk->too_long = true;
  walk->out->push_back({std::move(k), std::move(v)});
  return MHD_YES;
}

// Runs on the first on_access call, when the headers are in but no body is. It either queues an
// answer at once or stores an exchange and returns MHD_YES with nothing queued, which tells the
// library to go on and bring the body.
MHD_Result MhdServer::head(MHD_Connection* c, RequestState& st, const char* method) {
  Conn* conn = conn_of(c);
  bool reserved = false;
  {
    std::lock_guard lock(mu_);
    // Tested under the same lock that raises active_, so stop() either has this request in its
    // count or the request is refused.
    if (draining_) return MHD_NO;
    st.head_seen = true;
    ++active_;
    if (conn) {
      conn->in_head = false;
      reserved = conn->reserved;
    }
  }
  Request req;
  req.method = method ? method : "";
  req.target = st.raw_uri;
  HeaderWalk walk{&req.headers, opt_.max_header_line};
  MHD_get_connection_values(c, MHD_HEADER_KIND, collect_header, &walk);
  if (walk.too_long || req.headers.size() > opt_.max_header_count) {
    // Passing false leaves the watchdog's deadline in force, since the client may still be sending
    // a body.
    return queue(c, plain_text(431, "Request header fields too large"), false);
  }
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
    if (info->client_addr && info->client_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) req.remote_ip = text;
    }
  }
  bool chunked = false;
  const std::string* length = nullptr;
  bool lengths_differ = false;
  for (const Header& h : req.headers) {
    if (same_ascii(h.name, "content-length")) {
      // Repeats are compared as text: "5" twice is accepted, "5" and "05" are refused.
      if (!length) length = &h.value;
      else if (h.value != *length) lengths_differ = true;
    } else if (same_ascii(h.name, "transfer-encoding")) {
      chunked = true;
    }
  }
  // Where the body ends must be clear, or what follows it could pass as a request of its own.
  if (lengths_differ || (chunked && length)) {
    Response bad = plain_text(400, "Bad request");
    bad.headers.push_back({"Connection", "close"});
    return queue(c, std::move(bad), false);
  }
  if (length) {
    std::uint64_t n = 0;
    const char* end = length->data() + length->size();
    if (std::from_chars(length->data(), end, n).ptr == end) req.content_length = n;
  }
  // A chunked body counts even though its length is unknown; a Content-Length of 0 is no body.
  req.has_body = chunked || (req.content_length && *req.content_length > 0);
  if (reserved) {
    bool ok = false;
    try {
      // No check set, or one that throws, counts as not trusted.
      ok = opt_.trusted && opt_.trusted(req);
    } catch (...) {
    }
    if (!ok) {
      Response busy = plain_text(503, "Busy. Try again in a moment.");
      busy.headers.push_back({"Connection", "close"});
      return queue(c, std::move(busy), false);
    }
    std::lock_guard lock(mu_);
    // From here the connection takes neither a reserved nor an open place in the count.
    // end_request leaves both flags alone, so its later requests skip the check.
    conn->reserved = false;
    conn->trusted = true;
  }
  Head answer;
  try {
    answer = handler_(req);
  } catch (...) {
    return queue(c, plain_text(500, "Internal error"), !req.has_body);
  }
  if (auto* r = std::get_if<Response>(&answer)) return queue(c, std::move(*r), !req.has_body);
  st.exchange = std::move(std::get<std::unique_ptr<Exchange>>(answer));
  if (!st.exchange) return queue(c, plain_text(500, "Internal error"), !req.has_body);
  return MHD_YES;
}

// Called first with the headers alone, then once for each piece of the body, and at last with a
// size of 0 when the request is complete. Returning MHD_NO closes the connection.
MHD_Result MhdServer::on_access(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                                const char* upload, size_t* upload_size, void** con_cls) {
  auto* self = static_cast<MhdServer*>(cls);
  auto* st = static_cast<RequestState*>(*con_cls);
  if (!st) return MHD_NO;
  if (!st->head_seen && !st->exchange && !st->finished) return self->head(c, *st, method);
  if (!st->exchange || st->finished) return MHD_NO;
  if (*upload_size > 0) {
    // Counted even when the piece is going to be discarded, so a client that is still sending
    // keeps earning time from the watchdog.
    if (Conn* conn = self->conn_of(c)) conn->received += *upload_size;
    if (!st->stopped) {
      try {
        // After a refusal the rest of the body is read and dropped, which lets the client finish
        // sending and get its answer. The refused piece itself is not counted: with a
        // discard_limit of 100, two more pieces of 60 reach 120 and the connection is closed.
        if (!st->exchange->body(std::string_view(upload, *upload_size))) st->stopped = true;
      } catch (...) {
        st->stopped = true;
      }
    } else {
      st->discarded += *upload_size;
      if (st->discarded > self->opt_.discard_limit) return MHD_NO;
    }
    *upload_size = 0;
    return MHD_YES;
  }
  // Set before the call, so that if finish() throws, end_request does not call it a second time.
  st->finished = true;
  Response r;
  try {
    r = st->exchange->finish(!st->stopped);
  } catch (...) {
    r = plain_text(500, "Internal error");
  }
  return self->queue(c, std::move(r), true);
}

void MhdServer::watchdog() {
  // A quarter of the deadline, within bounds: 2 seconds give a round every 500 ms, 20 ms give one
  // every 10 ms, and a minute gives one each second.
  const auto tick = std::clamp(opt_.head_deadline / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // The wait releases mu_, so callbacks can go on between rounds. An early wake-up costs no more
    // than an extra round.
    cv_.wait_for(lock, tick);
    const auto now = Steady::now();
    for (Conn* conn : conns_) {
      if (conn->cut || conn->fd < 0 || conn->answering) continue;
      // A request's time grows with the bytes its body brings: a slow body can't hold a place.
      const auto head = conn->reserved ? std::min(opt_.head_deadline, kReservedHeadDeadline) : opt_.head_deadline;
      // At a rate of 1000 bytes a second, 5000 received bytes earn 5 seconds on top of the head's
      // deadline. A rate of 0 grants a year instead.
      const auto earned = opt_.min_body_rate ? std::chrono::milliseconds(static_cast<std::int64_t>(conn->received * 1000 / opt_.min_body_rate))
                                             : std::chrono::hours(24 * 365);
      // While draining, a connection between requests is ended at once; one with a request under
      // way keeps its normal deadline.
      if ((draining_ && conn->in_head) || now - conn->since > head + earned) {
        // The socket is shut down but not closed: the descriptor belongs to the library, whose
        // thread then sees the end of the connection and cleans up.
        conn->cut = true;
        ::shutdown(conn->fd, SHUT_RDWR);
      }
    }
  }
}

// The daemon's thread may still be waiting on the listening socket, which keeps it listening
// after close() until that wait ends; shut down first, it stops listening at once and the port
// can be taken again.
void close_listener(MHD_socket fd) {
  // The library returns this value when it was no longer listening.
  if (fd == MHD_INVALID_SOCKET) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::expected<void, std::string> MhdServer::listen_and_run() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(core::files::errno_text(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(opt_.port);
  if (::inet_pton(AF_INET, opt_.address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return std::unexpected("Invalid argument");
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, opt_.backlog) != 0) {
    // Saved first, because close() may change errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(core::files::errno_text(err));
  }
  socklen_t len = sizeof addr;
  // With port 0 in the options the system picks one; reading it back lets port() report the real
  // number.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
  listen_fd_ = fd;
  // MHD_USE_ITC is needed by MHD_quiesce_daemon, which both ways of stopping call.
  const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
  // The library's limit is the open and the reserved places together, for example 100 and 10 make
  // 110; on_connection decides which kind a connection gets. Callbacks may arrive before this call
  // returns.
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &MhdServer::on_access, this,
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(opt_.max_connections + opt_.reserved_connections),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(opt_.max_per_address),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(opt_.idle_timeout.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(opt_.connection_memory),
      MHD_OPTION_THREAD_STACK_SIZE, static_cast<size_t>(2u << 20),
      MHD_OPTION_URI_LOG_CALLBACK, &MhdServer::on_uri, this,
      MHD_OPTION_UNESCAPE_CALLBACK, &MhdServer::unescape_nothing, this,
      MHD_OPTION_NOTIFY_COMPLETED, &MhdServer::on_completed, this,
      MHD_OPTION_NOTIFY_CONNECTION, &MhdServer::on_connection, this,
      MHD_OPTION_END);
  if (!daemon_) {
    ::close(fd);
    listen_fd_ = -1;
    return std::unexpected("The server could not start");
  }
  // Started last, so the failures above leave no thread to join.
  watchdog_ = std::thread([this] { watchdog(); });
  return {};
}

// Requests under way are allowed to finish and the daemon stays up; idle() tells when the last
// connection is gone, and stop() is still needed to end the daemon.
void MhdServer::stop_accepting() {
  std::lock_guard stop_lock(stop_mu_);
  if (!daemon_) return;
  {
    std::lock_guard lock(mu_);
    if (draining_) return;
    draining_ = true;
  }
  close_listener(MHD_quiesce_daemon(daemon_));
  // The watchdog ends the connections that wait for a request.
  cv_.notify_all();
}

bool MhdServer::idle() const {
  std::lock_guard lock(mu_);
  return conns_.empty();
}

// The order matters: no new connections, then up to grace for the requests under way, then the
// daemon, and the watchdog last, so deadlines hold throughout. Later calls find daemon_ null and
// return.
void MhdServer::stop(std::chrono::milliseconds grace) {
  std::lock_guard stop_lock(stop_mu_);
  if (!daemon_) return;
  bool quiesced = false;
  {
    std::lock_guard lock(mu_);
    quiesced = std::exchange(draining_, true);
  }
  if (!quiesced) {
    close_listener(MHD_quiesce_daemon(daemon_));
  }
  {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, grace, [&] { return active_ == 0; });
  }
  // Called without mu_, because it waits for connection threads whose closing callbacks need that
  // mutex.
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

}  // namespace

Response plain_text(int status, std::string text) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=UTF-8";
  r.body = std::move(text);
  return r;
}

// The first match wins. The pointer leads into headers and is valid only while that vector is
// unchanged.
const std::string* Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (same_ascii(h.name, name)) return &h.value;
  }
  return nullptr;
}

// The callbacks keep the server's address, so it is built on the heap and never moved. If
// listening fails, its destructor finds no daemon to stop.
std::expected<std::unique_ptr<Server>, std::string> start_server(Options options, Handler handler) {
  auto server = std::make_unique<MhdServer>(std::move(options), std::move(handler));
  if (auto ok = server->listen_and_run(); !ok) return std::unexpected(ok.error());
  return server;
}

std::vector<std::string> local_ipv4_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {"127.0.0.1"};
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text)) {
      out.emplace_back(text);
    }
  }
  ::freeifaddrs(list);
  // Callers can count on the loopback address being in the list, whatever the system reported.
  if (std::ranges::find(out, "127.0.0.1") == out.end()) out.emplace_back("127.0.0.1");
  return out;
}

}  // namespace ostl::platform::http
