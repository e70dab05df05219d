#pragma once
// The page server's connections: each one on a thread of its own, with a deadline for every
// request head and limits on how many wait, stream or are open at all. Only the page server
// includes this (it brings in the HTTP library).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <httplib.h>

#include "core/net.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace ostl::shell::connections {

using Clock = std::chrono::steady_clock;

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

enum class ConnKind { Waiting, Busy, Stream };

// The lower-cased field name of a header line.
inline std::string field_name(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  auto name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return core::text::ascii_lower(name);
}

inline std::string field_value(std::string_view line) {
  auto value = line.substr(line.find(':') + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(value);
}

// One connection as the HTTP library reads and writes it. The request line and headers of each
// request must arrive within one deadline (a per-read time-out alone lets a byte a second hold a
// connection for ever). Two headers are taken out before the library sees them: Range, since the
// library answers 416 to any it can't parse and cuts every answer to it, while only the asset
// protocol serves ranges and an unusable Range is to be ignored; and Accept-Encoding, since the
// library would compress every answer again while the pages are stored compressed already.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(core::net::SocketHandle s, std::chrono::milliseconds read_limit, std::chrono::milliseconds write_limit)
      : sock_(s), read_limit_(read_limit), write_limit_(write_limit) {}

  core::net::SocketHandle handle() const { return sock_; }

  // Whether a request starts within `limit` (bytes already read count).
  bool wait_request(std::chrono::milliseconds limit) {
    if (in_pos_ < in_.size()) return true;
    return core::net::wait_readable(sock_, limit) == core::net::Wait::Ready;
  }
  void begin_request(Clock::time_point head_deadline) {
    head_ = true;
    head_bytes_ = 0;
    head_deadline_ = head_deadline;
    ranges_.clear();
    accept_encoding_.clear();
    close_after_ = false;
  }
  // The Range values of the current request, as sent.
  const std::vector<std::string>& ranges() const { return ranges_; }
  // The Accept-Encoding values of the current request, joined with commas.
  const std::string& accept_encoding() const { return accept_encoding_; }
  // Ends the connection after the current answer (a refused request may leave a body unread).
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }
  bool peer_gone() const { return core::net::peer_closed(sock_); }

  bool is_readable() const override {
    return out_pos_ < out_.size() || in_pos_ < in_.size() ||
           core::net::wait_readable(sock_, read_limit_) == core::net::Wait::Ready;
  }
  bool is_writable() const override { return core::net::wait_writable(sock_, write_limit_) == core::net::Wait::Ready; }

  ssize_t read(char* ptr, size_t size) override {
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

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return core::net::send_some(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { core::net::peer_address(sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { core::net::local_address(sock_, ip, port); }
  socket_t socket() const override { return static_cast<socket_t>(sock_); }

 private:
  static ssize_t take(const std::string& from, std::size_t& pos, char* ptr, std::size_t size) {
    const std::size_t n = std::min(size, from.size() - pos);
    std::memcpy(ptr, from.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  }

  // Moves the next line of the request head into out_ (or into ranges_); false when the head is
  // too long, too slow or cut short.
  bool next_head_line() {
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
      if (head_bytes_ == 0 && in_.size() - in_pos_ > kRequestLineMax) return refuse_long_line();
      if (in_.size() - in_pos_ + head_bytes_ > kHeadMax) return false;
      if (in_pos_ > 0) {
        in_.erase(0, in_pos_);
        in_pos_ = 0;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      if (core::net::wait_readable(sock_, std::min(left, read_limit_)) != core::net::Wait::Ready) return false;
      char buf[4096];
      auto n = core::net::receive_some(sock_, buf, sizeof buf);
      if (n <= 0) return false;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Answers 414 to a request line past its bound, then reads what the head still sends (within
  // the head's deadline) so that closing doesn't reset the connection before the answer is read.
  bool refuse_long_line() {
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
    return false;
  }

  core::net::SocketHandle sock_;
  std::chrono::milliseconds read_limit_;
  std::chrono::milliseconds write_limit_;
  std::string in_;   // bytes read from the socket and not yet handed on
  std::size_t in_pos_ = 0;
  std::string out_;  // the current head line, as handed to the library
  std::size_t out_pos_ = 0;
  bool head_ = false;
  std::size_t head_bytes_ = 0;
  Clock::time_point head_deadline_{};
  std::vector<std::string> ranges_;
  std::string accept_encoding_;
  bool close_after_ = false;
};

// The connection being served on this thread (the library runs a connection's handlers on the
// thread that reads it).
inline thread_local ConnStream* t_conn = nullptr;

// Every open connection with its kind, for the limits.
class Connections {
 public:
  // Registers a new connection as waiting; ends the longest-waiting one past the limit. False
  // when the server is full or stopping.
  bool admit(ConnStream& c) {
    std::lock_guard lock(mu_);
    if (stopping_ || conns_.size() >= kMaxConnections) return false;
    conns_[&c] = {ConnKind::Waiting, ++tick_};
    trim(ConnKind::Waiting, kMaxWaiting);
    return true;
  }
  void set(ConnStream& c, ConnKind kind) {
    std::lock_guard lock(mu_);
    auto it = conns_.find(&c);
    if (it == conns_.end()) return;
    it->second = {kind, ++tick_};
    if (kind == ConnKind::Waiting) trim(ConnKind::Waiting, kMaxWaiting);
    if (kind == ConnKind::Stream) trim(ConnKind::Stream, kMaxStreams);
  }
  void remove(ConnStream& c) {
    std::lock_guard lock(mu_);
    conns_.erase(&c);
  }
  // Ends every connection; admit() refuses from now on.
  void shut_down_all() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [c, state] : conns_) core::net::shut_down(c->handle());
  }
  std::size_t count(ConnKind kind) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [&](const auto& e) {
      return e.second.kind == kind && !e.second.ended;
    }));
  }

 private:
  struct State {
    ConnKind kind = ConnKind::Waiting;
    std::uint64_t since = 0;
    bool ended = false;  // shut down here, its thread not yet done
  };
  // Ends the oldest connections of `kind` until at most `limit` are left. The socket is only shut
  // down: its own thread closes it, so the handle can't be reused meanwhile.
  void trim(ConnKind kind, std::size_t limit) {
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

  mutable std::mutex mu_;
  std::map<ConnStream*, State> conns_;
  std::uint64_t tick_ = 0;
  bool stopping_ = false;
};

// One thread per connection: a fixed pool lets a few slow or long-lived connections hold every
// thread. The limits of Connections bound how many live at once.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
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
      fn();
    }
  }
  void shutdown() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return finished_.size() == threads_.size(); });
    reap();
  }

 private:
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

// The library's server with our own connection loop around its request handling.
class ConnServer final : public httplib::Server {
 public:
  ConnServer(Connections& conns, std::chrono::milliseconds head_limit) : conns_(conns), head_limit_(head_limit) {
    new_task_queue = [] { return new ConnectionThreads(); };
  }
  void listen_deeper() { core::net::set_backlog(svr_sock_, kListenBacklog); }

 private:
  // Requests are routed by a prefix compare on the raw target (Impl::install). The library's
  // router sees an empty path, so that its regex matching never runs over outside text: the
  // standard library's matcher recurses once per character and a long path ran it off the stack.
  static void route_nothing(httplib::Request& req) {
    req.path.clear();
    req.matches = {};
  }

  static std::chrono::milliseconds limit(time_t sec, time_t usec) {
    return std::chrono::milliseconds(sec * 1000 + usec / 1000);
  }

  bool process_and_close_socket(socket_t sock) override {
    ConnStream strm(sock, limit(read_timeout_sec_, read_timeout_usec_), limit(write_timeout_sec_, write_timeout_usec_));
    if (conns_.admit(strm)) {
      t_conn = &strm;
      for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!strm.wait_request(std::chrono::seconds(keep_alive_timeout_sec_))) break;
        strm.begin_request(Clock::now() + head_limit_);
        bool closed = false;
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
    conns_.remove(strm);
    core::net::shut_down(strm.handle());
    core::net::close_socket(strm.handle());
    return true;
  }

  Connections& conns_;
  std::chrono::milliseconds head_limit_;
};

}  // namespace ostl::shell::connections
