/*
 * Runs each accepted socket on its own thread, from admission through a keep-alive loop to
 * closing. ConnStream sits between the socket and the HTTP library: it buffers input, hands the
 * request head over line by line under size and time bounds, and then passes the body through.
 * Connections keeps a table of the open streams under one mutex and ends the oldest of a kind by
 * shutting its socket down, which makes the owning thread's reads fail so that it leaves the loop
 * and closes the handle itself.
 */
#include "shell/connections.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>

#include "core/text.hpp"
#include "core/threads.hpp"

namespace ostl::shell::connections {

namespace {

// Request line and headers of one request, in bytes.
constexpr std::size_t kHeadMax = 64 * 1024;
// The request line alone (method, target, version); a longer one is answered 414 before any of
// it is looked at.
constexpr std::size_t kRequestLineMax = 8 * 1024;
// What a refused head may still send, read and dropped so that the answer isn't lost to a reset.
constexpr std::size_t kDiscardMax = 1024 * 1024;
// Connections waiting for a request (new, idle between requests, or not yet past the key
// check): past this many the one waiting longest is ended, so that new connections always get
// in. Keyed requests and event streams count apart.
constexpr std::size_t kMaxWaiting = 64;
// Event streams: a page opens one per window; past this many the oldest is ended.
constexpr std::size_t kMaxStreams = 32;
// All connections together; past this a new one is answered 503.
constexpr std::size_t kMaxConnections = 512;
constexpr int kListenBacklog = 512;

// The lower-cased field name of a header line.
std::string field_name(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  auto name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return core::text::ascii_lower(name);
}

// Expects a line that has a colon, as next_head_line ensures by matching the name first. "Range:
// bytes=0-9\r\n" gives "bytes=0-9".
std::string field_value(std::string_view line) {
  auto value = line.substr(line.find(':') + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(value);
}

// One thread per connection: a fixed pool lets a few slow or long-lived connections hold every
// thread. The limits of Connections bound how many live at once.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  // The mutex is held until the thread is in the map, so even a connection that ends at once can't
  // report its id before its entry exists. The task is captured by copy because the fallback below
  // still needs it when no thread starts.
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    reap();
    const std::uint64_t id = next_id_++;
    try {
      threads_.emplace(id, core::spawn_thread("page-conn", [this, id, fn] {
                         fn();
                         std::lock_guard done(mu_);
                         finished_.push_back(id);
                         cv_.notify_all();
                       }));
    } catch (const std::system_error&) {
      // No thread to be had: serve it here rather than leave the socket open.
      lock.unlock();
      // The mutex is released first, since this may last as long as the connection and the other
      // threads need it to report that they are done.
      fn();
    }
  }
  // Returns only once every started thread has reported, so the connections have to end first;
  // Connections::shut_down_all() brings that about.
  void shutdown() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return finished_.size() == threads_.size(); });
    reap();
  }

 private:
  // The caller holds mu_. Joining under it can't deadlock, because a thread listed in finished_
  // has already had its last turn with the mutex.
  void reap() {
    for (auto id : finished_) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      it->second.join();
      threads_.erase(it);
    }
    finished_.clear();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, core::Thread> threads_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 0;
};

}  // namespace

thread_local ConnStream* t_conn = nullptr;

// A client may send its next request along with the previous one. Those bytes already sit in in_,
// and the socket alone could look idle.
bool ConnStream::wait_request(std::chrono::milliseconds limit) {
  if (in_pos_ < in_.size()) return true;
  return core::net::wait_readable(sock_, limit) == core::net::Wait::Ready;
}

// Clears what belonged to the previous request but leaves in_ alone, since it may already hold the
// start of this one.
void ConnStream::begin_request(Clock::time_point head_deadline) {
  head_ = true;
  head_bytes_ = 0;
  head_deadline_ = head_deadline;
  ranges_.clear();
  accept_encoding_.clear();
  close_after_ = false;
}

bool ConnStream::is_readable() const {
  return out_pos_ < out_.size() || in_pos_ < in_.size() ||
         core::net::wait_readable(sock_, read_limit_) == core::net::Wait::Ready;
}

// Serves from three places in order: the current head line, then body bytes that arrived along
// with the head, then the socket. A header that was taken out leaves out_ empty, so the loop goes
// on to the next line.
ssize_t ConnStream::read(char* ptr, size_t size) {
  while (out_pos_ >= out_.size() && head_) {
    out_.clear();
    out_pos_ = 0;
    if (!next_head_line()) return -1;
  }
  if (out_pos_ < out_.size()) return take(out_, out_pos_, ptr, size);
  if (in_pos_ < in_.size()) return take(in_, in_pos_, ptr, size);
  if (core::net::wait_readable(sock_, read_limit_) != core::net::Wait::Ready) return -1;
  return core::net::receive_some(sock_, ptr, size);
}

ssize_t ConnStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  return core::net::send_some(sock_, ptr, size);
}

ssize_t ConnStream::take(const std::string& from, std::size_t& pos, char* ptr, std::size_t size) {
  const std::size_t n = std::min(size, from.size() - pos);
  std::memcpy(ptr, from.data() + pos, n);
  pos += n;
  return static_cast<ssize_t>(n);
}

bool ConnStream::next_head_line() {
  for (;;) {
    auto nl = in_.find('\n', in_pos_);
    if (nl != std::string::npos) {
      std::string_view line(in_.data() + in_pos_, nl + 1 - in_pos_);
      if (head_bytes_ == 0 && line.size() > kRequestLineMax) return refuse_long_line();
      head_bytes_ += line.size();
      if (head_bytes_ > kHeadMax) return false;
      const auto name = field_name(line);
      if (line == "\r\n" || line == "\n") {
        head_ = false;
        out_.assign(line);
      } else if (head_bytes_ == line.size()) {
        out_.assign(line);  // the request line: "a:b" in a target is no header
      } else if (name == "range") {
        ranges_.push_back(field_value(line));
      } else if (name == "accept-encoding") {
        if (!accept_encoding_.empty()) accept_encoding_ += ", ";
        accept_encoding_ += field_value(line);
      } else {
        out_.assign(line);
      }
      in_pos_ = nl + 1;
      return true;
    }
    // The same bounds apply to a line that has no end yet, so a sender can't grow the buffer by
    // leaving out the newline.
    if (head_bytes_ == 0 && in_.size() - in_pos_ > kRequestLineMax) return refuse_long_line();
    if (in_.size() - in_pos_ + head_bytes_ > kHeadMax) return false;
    if (in_pos_ > 0) {
      in_.erase(0, in_pos_);
      in_pos_ = 0;
    }
    // The wait is the shorter of the two limits: with 300 ms of the head's deadline left and a
    // read limit of 5 s, it lasts at most 300 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    if (core::net::wait_readable(sock_, std::min(left, read_limit_)) != core::net::Wait::Ready) return false;
    char buf[4096];
    auto n = core::net::receive_some(sock_, buf, sizeof buf);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
  }
}

bool ConnStream::refuse_long_line() {
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 414 URI Too Long\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 13\r\n"
      "Connection: close\r\n\r\nURI too long\n";
  for (std::size_t sent = 0; sent < kAnswer.size();) {
    if (!is_writable()) return false;
    auto n = core::net::send_some(sock_, kAnswer.data() + sent, kAnswer.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  std::string tail = in_.substr(in_pos_);
  std::size_t dropped = tail.size();
  char buf[4096];
  while (tail.find("\r\n\r\n") == std::string::npos && dropped < kDiscardMax) {
    // Keeps the last three bytes, so a blank line split across two reads, "\r\n\r" and then "\n",
    // is still found.
    if (tail.size() > 3) tail.erase(0, tail.size() - 3);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - Clock::now());
    if (left.count() <= 0 || core::net::wait_readable(sock_, std::min(left, read_limit_)) != core::net::Wait::Ready) break;
    auto n = core::net::receive_some(sock_, buf, sizeof buf);
    if (n <= 0) break;
    tail.append(buf, static_cast<std::size_t>(n));
    dropped += static_cast<std::size_t>(n);
  }
  in_.clear();
  in_pos_ = 0;
  // False makes read() return -1, so the library gets no request from this head.
  return false;
}

// Connections already ended but not yet removed still count toward the total. The new one has the
// highest tick, so trimming never picks it.
bool Connections::admit(ConnStream& c) {
  std::lock_guard lock(mu_);
  if (stopping_ || conns_.size() >= kMaxConnections) return false;
  conns_[&c] = {ConnKind::Waiting, ++tick_};
  trim(ConnKind::Waiting, kMaxWaiting);
  return true;
}

// The fresh tick restarts the connection's age, so one that has just finished a request counts as
// the newest waiting. Unregistered connections are ignored.
void Connections::set(ConnStream& c, ConnKind kind) {
  std::lock_guard lock(mu_);
  auto it = conns_.find(&c);
  if (it == conns_.end()) return;
  it->second = {kind, ++tick_};
  if (kind == ConnKind::Waiting) trim(ConnKind::Waiting, kMaxWaiting);
  if (kind == ConnKind::Stream) trim(ConnKind::Stream, kMaxStreams);
}

void Connections::remove(ConnStream& c) {
  std::lock_guard lock(mu_);
  conns_.erase(&c);
}

// Sharing the mutex with admit() leaves no gap: a connection is either in the table and shut down
// here, or refused.
void Connections::shut_down_all() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  for (auto& [c, state] : conns_) core::net::shut_down(c->handle());
}

std::size_t Connections::count(ConnKind kind) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [&](const auto& e) {
    return e.second.kind == kind && !e.second.ended;
  }));
}

// The caller holds mu_. Marking an entry as ended takes it out of the next pass, so the loop
// finishes: with 65 waiting and a limit of 64, the one with the lowest tick goes and the second
// pass returns.
void Connections::trim(ConnKind kind, std::size_t limit) {
  for (;;) {
    std::size_t live = 0;
    ConnStream* oldest = nullptr;
    std::uint64_t oldest_since = 0;
    for (auto& [c, state] : conns_) {
      if (state.kind != kind || state.ended) continue;
      ++live;
      if (oldest == nullptr || state.since < oldest_since) {
        oldest = c;
        oldest_since = state.since;
      }
    }
    if (live <= limit || oldest == nullptr) return;
    conns_[oldest].ended = true;
    core::net::shut_down(oldest->handle());
  }
}

ConnServer::ConnServer(Connections& conns, std::chrono::milliseconds head_limit) : conns_(conns), head_limit_(head_limit) {
  new_task_queue = [] { return new ConnectionThreads(); };
}

void ConnServer::route_nothing(httplib::Request& req) {
  req.path.clear();
  req.matches = {};
}

// Joins the library's split time-outs: 5 s and 250000 us make 5250 ms, and a remainder below 1 ms
// is dropped.
std::chrono::milliseconds ConnServer::limit(time_t sec, time_t usec) {
  return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

bool ConnServer::process_and_close_socket(socket_t sock) {
  ConnStream strm(sock, limit(read_timeout_sec_, read_timeout_usec_), limit(write_timeout_sec_, write_timeout_usec_));
  if (conns_.admit(strm)) {
    t_conn = &strm;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!strm.wait_request(std::chrono::seconds(keep_alive_timeout_sec_))) break;
      strm.begin_request(Clock::now() + head_limit_);
      bool closed = false;
      // The last permitted request is flagged, so the library closes after answering it.
      const bool ok = process_request(strm, left == 1, closed, route_nothing);
      if (!ok || closed || strm.closing()) break;
      conns_.set(strm, ConnKind::Waiting);
    }
    t_conn = nullptr;
  } else {
    static constexpr std::string_view kFull =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)core::net::send_some(strm.handle(), kFull.data(), kFull.size());
  }
  // Removal comes before closing. Otherwise a trim on another thread could shut down a handle the
  // system had already given to a new socket, and the table would keep a pointer to this local
  // stream.
  conns_.remove(strm);
  core::net::shut_down(strm.handle());
  core::net::close_socket(strm.handle());
  return true;
}

// Acts on the listening socket, so that has to exist before the call.
void ConnServer::listen_deeper() { core::net::set_backlog(svr_sock_, kListenBacklog); }

}  // namespace ostl::shell::connections
