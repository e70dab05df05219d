#pragma once
// One IPv4 UDP socket: bound to every interface on a port, with broadcast and a receive time-out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostl::core::net {

class UdpSocket {
 public:
  // Bound to 0.0.0.0:`port` without address reuse, so a port in use is an error (the system's text).
  static std::expected<UdpSocket, std::string> bind_any(std::uint16_t port);
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // The local port (0 when unknown).
  std::uint16_t local_port() const;
  bool allow_broadcast();
  bool set_receive_timeout(std::chrono::milliseconds limit);
  // One datagram to an IPv4 address; false when it could not be sent.
  bool send_to(const std::string& ip, std::uint16_t port, std::string_view bytes);

  struct Received {
    std::size_t size = 0;  // the datagram's whole length, also when it did not fit
    std::string source_ip;
  };
  // Waits for one datagram into `buffer`; none on a time-out or an error.
  std::optional<Received> receive(char* buffer, std::size_t capacity);

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ostl::core::net
