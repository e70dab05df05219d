#pragma once
// Connected stream sockets as a server handles them: waits with a time limit, partial reads and
// writes, the peer's addresses, and ending a connection from another thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ostl::core::net {

// A socket handle as the system gives it (a descriptor here).
using SocketHandle = std::intptr_t;

enum class Wait { Ready, TimedOut, Failed };

// Waits until `s` can be read (data, end of stream or an error) or written.
Wait wait_readable(SocketHandle s, std::chrono::milliseconds limit);
Wait wait_writable(SocketHandle s, std::chrono::milliseconds limit);
// Whether the peer has closed or shut down its side (or the connection broke); never waits.
bool peer_closed(SocketHandle s);

// One receive or send; -1 on an error (a signal's interruption is retried). Sends never raise
// SIGPIPE.
std::ptrdiff_t receive_some(SocketHandle s, char* into, std::size_t size);
std::ptrdiff_t send_some(SocketHandle s, const char* from, std::size_t size);

// Ends both directions; the thread blocked on `s` wakes up. The handle stays open.
void shut_down(SocketHandle s);
// Ends the sending direction only: the peer reads the end of the stream, answers still arrive.
void shut_down_sending(SocketHandle s);
void close_socket(SocketHandle s);

// The numeric address and port of the peer or of the local end; empty and 0 when unknown.
void peer_address(SocketHandle s, std::string& ip, int& port);
void local_address(SocketHandle s, std::string& ip, int& port);

// A client connection to 127.0.0.1:`port`; -1 when it fails.
SocketHandle connect_loopback(std::uint16_t port);
// A client connection to the local stream socket at `path` (a Unix domain socket); -1 when it
// fails or the path is too long for one.
SocketHandle connect_local(const std::string& path);
// A client connection to `ip`:`port` sent from the local address `from_ip`; -1 when it fails.
SocketHandle connect_from(const std::string& from_ip, const std::string& ip, std::uint16_t port);

// The local IPv4 address the system would send from toward `ip`:`port` (a UDP socket is
// connected, which sends nothing); empty when there is no route.
std::string route_source_ipv4(const std::string& ip, std::uint16_t port);

// Lets a listening socket queue up to `backlog` connections that are not accepted yet.
void set_backlog(SocketHandle listening, int backlog);

// A wake-up that any thread sends to one waiting on a socket in wait_woken_or_closed. A wake sent
// while no one waits is kept until the next wait.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void wake();

 private:
  friend void wait_woken_or_closed(SocketHandle, Waker&, std::chrono::milliseconds);
  int fd_ = -1;
};

// Waits until `waker` is woken (the wake is taken), the peer of `s` has closed its end or the
// connection broke, or `limit` has passed. Data the peer sends does not end the wait.
void wait_woken_or_closed(SocketHandle s, Waker& waker, std::chrono::milliseconds limit);

}  // namespace ostl::core::net
