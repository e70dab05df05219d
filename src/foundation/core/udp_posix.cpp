/*
 * Wraps one IPv4 datagram socket whose descriptor belongs to exactly one UdpSocket at a time.
 * bind_any is the way to get an open one; the option setters, send_to and receive then work on
 * that descriptor until the destructor or a move assignment closes it. A moved-from object holds
 * -1, on which the system calls fail.
 */
#include "core/udp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ostl::core::net {

std::expected<UdpSocket, std::string> UdpSocket::bind_any(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(err)));
  }
  return UdpSocket(fd);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten without closing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// Tells which port the system picked after bind_any(0).
std::uint16_t UdpSocket::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool UdpSocket::allow_broadcast() {
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool UdpSocket::set_receive_timeout(std::chrono::milliseconds limit) {
  timeval tv{};
  // Seconds and microseconds are split because tv_usec must stay below one million: 1500 ms
  // becomes 1 s and 500000 us. A limit of 0 means waiting without a time-out.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool UdpSocket::send_to(const std::string& ip, std::uint16_t port, std::string_view bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Only dotted-decimal addresses pass; host names are not looked up.
  if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return false;
  const auto sent = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == static_cast<ssize_t>(bytes.size());
}

std::optional<UdpSocket::Received> UdpSocket::receive(char* buffer, std::size_t capacity) {
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  // MSG_TRUNC: the whole length comes back, so a datagram that did not fit is told apart.
  const auto n = ::recvfrom(fd_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
  // Zero is a valid result, an empty datagram, so only negative values count as failure.
  if (n < 0) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (from.sin_family != AF_INET || !inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)) return std::nullopt;
  // The size can exceed capacity: 600 bytes arriving in a 512-byte buffer report 600, with only
  // 512 written. Callers must compare before reading the buffer.
  return Received{static_cast<std::size_t>(n), text};
}

}  // namespace ostl::core::net
