/*
 * Wraps POSIX sockets, poll and eventfd behind plain handles. Waits go through poll with a
 * deadline fixed at the start, so signals do not lengthen them, and transfers return whatever one
 * system call moved. The connect functions hand the caller an open descriptor or close it
 * themselves and return -1. A Waker carries a wake-up from one thread to another through an
 * eventfd, which wait_woken_or_closed polls together with the socket.
 */
#include "core/net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostl::core::net {

namespace {

int fd_of(SocketHandle s) { return static_cast<int>(s); }

// After a signal only the remaining time is waited: a 500 ms limit interrupted after 200 ms polls
// again for at most 300 ms.
Wait wait_for(SocketHandle s, short events, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_of(s), events, 0};
    // Time that has run out becomes 0, a single check; a negative value would make poll wait
    // without end.
    const int rc = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    // poll also returns here for a hang-up or an error, so Ready means that the next call will not
    // block, not that it will succeed.
    if (rc > 0) return Wait::Ready;
    if (rc == 0) return Wait::TimedOut;
    if (errno != EINTR) return Wait::Failed;
  }
}

// Ports arrive in network byte order and are converted. A family other than IPv4 or IPv6, such as
// a Unix socket or the AF_UNSPEC set after a failed lookup, leaves the text empty and the port 0.
void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  ip.clear();
  port = 0;
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    if (::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) ip = text;
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    if (::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text)) ip = text;
    port = ntohs(a.sin6_port);
  }
}

}  // namespace

Wait wait_readable(SocketHandle s, std::chrono::milliseconds limit) { return wait_for(s, POLLIN, limit); }

Wait wait_writable(SocketHandle s, std::chrono::milliseconds limit) { return wait_for(s, POLLOUT, limit); }

// POLLIN is not asked for, so unread data alone does not count as closed. POLLHUP, POLLERR and
// POLLNVAL are reported unasked.
bool peer_closed(SocketHandle s) {
  pollfd p{fd_of(s), POLLRDHUP, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::ptrdiff_t receive_some(SocketHandle s, char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(s), into, size, 0);
    // On a stream, 0 means that the peer has ended its side, provided `size` was not 0.
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::ptrdiff_t send_some(SocketHandle s, const char* from, std::size_t size) {
  for (;;) {
    // May send fewer bytes than asked; the caller goes on from the returned count.
    const ssize_t n = ::send(fd_of(s), from, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Since the descriptor stays open, its number can't be given to a new file while another thread
// still uses it; close_socket has to follow later.
void shut_down(SocketHandle s) { ::shutdown(fd_of(s), SHUT_RDWR); }

void shut_down_sending(SocketHandle s) { ::shutdown(fd_of(s), SHUT_WR); }

void close_socket(SocketHandle s) { ::close(fd_of(s)); }

void peer_address(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_of(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) addr.ss_family = AF_UNSPEC;
  address_of(addr, ip, port);
}

void local_address(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) addr.ss_family = AF_UNSPEC;
  address_of(addr, ip, port);
}

namespace {
// `fd` connected to `addr` (a signal's interruption is retried); closed and -1 when it fails.
SocketHandle connected(int fd, const sockaddr* addr, socklen_t size) {
  int rc;
  do {
    rc = ::connect(fd, addr, size);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

SocketHandle connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connected(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

SocketHandle connect_local(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero that the cleared structure supplies.
  // Checking before the socket is created leaves nothing to close.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  return connected(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

// Calling listen again on a listening socket just changes the length of its queue.
void set_backlog(SocketHandle listening, int backlog) { ::listen(fd_of(listening), backlog); }

std::string route_source_ipv4(const std::string& ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Connecting a datagram socket makes the system pick a route and with it the local address,
  // which getsockname reads below. inet_pton takes numeric addresses only, so a host name gives an
  // empty result.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
      out = text;
    }
  }
  ::close(fd);
  return out;
}

// The bind fixes the source address, while its port stays 0 so that the system picks a free one.
// Both addresses must be numeric IPv4.
SocketHandle connect_from(const std::string& from_ip, const std::string& ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, from_ip.c_str(), &from.sin_addr) != 1 || ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Non-blocking, so neither a wake nor taking one can stall a thread. If no eventfd can be had, fd_
// is -1 and wake does nothing; waits then end by the socket or the limit.
Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

// Wakes add up in the eventfd's counter, so three of them before a wait end that one wait, not
// three.
void Waker::wake() {
  const std::uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

// The caller is not told which of the reasons ended the wait and has to check for itself, for
// example with peer_closed.
void wait_woken_or_closed(SocketHandle s, Waker& waker, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // A negative descriptor (no eventfd) is left out by poll itself.
    pollfd p[2] = {{waker.fd_, POLLIN, 0}, {fd_of(s), POLLRDHUP, 0}};
    const int rc = ::poll(p, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc > 0 && (p[0].revents & POLLIN)) {
      // Reading sets the counter back to zero; without it the next wait would return at once.
      std::uint64_t count = 0;
      (void)!::read(waker.fd_, &count, sizeof count);
    }
    return;
  }
}

}  // namespace ostl::core::net
