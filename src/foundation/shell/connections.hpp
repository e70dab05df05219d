#pragma once
// The page server's connections: each one on a thread of its own, with a deadline for every
// request head and limits on how many wait, stream or are open at all. Only the page server
// includes this (it brings in the HTTP library).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "core/net.hpp"

namespace ostl::shell::connections {

using Clock = std::chrono::steady_clock;

enum class ConnKind { Waiting, Busy, Stream };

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
  bool wait_request(std::chrono::milliseconds limit);
  void begin_request(Clock::time_point head_deadline);
  // The Range values of the current request, as sent.
  const std::vector<std::string>& ranges() const { return ranges_; }
  // The Accept-Encoding values of the current request, joined with commas.
  const std::string& accept_encoding() const { return accept_encoding_; }
  // Ends the connection after the current answer (a refused request may leave a body unread).
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }
  bool peer_gone() const { return core::net::peer_closed(sock_); }

  bool is_readable() const override;
  bool is_writable() const override { return core::net::wait_writable(sock_, write_limit_) == core::net::Wait::Ready; }

  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;

  void get_remote_ip_and_port(std::string& ip, int& port) const override { core::net::peer_address(sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { core::net::local_address(sock_, ip, port); }
  socket_t socket() const override { return static_cast<socket_t>(sock_); }

 private:
  static ssize_t take(const std::string& from, std::size_t& pos, char* ptr, std::size_t size);

  // Moves the next line of the request head into out_ (or into ranges_); false when the head is
  // too long, too slow or cut short.
  bool next_head_line();

  // Answers 414 to a request line past its bound, then reads what the head still sends (within
  // the head's deadline) so that closing doesn't reset the connection before the answer is read.
  bool refuse_long_line();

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
extern thread_local ConnStream* t_conn;

// Every open connection with its kind, for the limits.
class Connections {
 public:
  // Registers a new connection as waiting; ends the longest-waiting one past the limit. False
  // when the server is full or stopping.
  bool admit(ConnStream& c);
  void set(ConnStream& c, ConnKind kind);
  void remove(ConnStream& c);
  // Ends every connection; admit() refuses from now on.
  void shut_down_all();
  std::size_t count(ConnKind kind) const;

 private:
  struct State {
    ConnKind kind = ConnKind::Waiting;
    std::uint64_t since = 0;
    bool ended = false;  // shut down here, its thread not yet done
  };
  // Ends the oldest connections of `kind` until at most `limit` are left. The socket is only shut
  // down: its own thread closes it, so the handle can't be reused meanwhile.
  void trim(ConnKind kind, std::size_t limit);

  mutable std::mutex mu_;
  std::map<ConnStream*, State> conns_;
  std::uint64_t tick_ = 0;
  bool stopping_ = false;
};

// The library's server with our own connection loop around its request handling.
class ConnServer final : public httplib::Server {
 public:
  ConnServer(Connections& conns, std::chrono::milliseconds head_limit);
  void listen_deeper();

 private:
  // Requests are routed by a prefix compare on the raw target (Impl::install). The library's
  // router sees an empty path, so that its regex matching never runs over outside text: the
  // standard library's matcher recurses once per character and a long path ran it off the stack.
  static void route_nothing(httplib::Request& req);

  static std::chrono::milliseconds limit(time_t sec, time_t usec);

  bool process_and_close_socket(socket_t sock) override;

  Connections& conns_;
  std::chrono::milliseconds head_limit_;
};

}  // namespace ostl::shell::connections
