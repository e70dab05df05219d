#pragma once
// What the fuzz targets that speak to a server in their own process share: filling an input's
// placeholders, and one exchange over loopback (the input sent, the answer read to its end).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net.hpp"

namespace ostl::fuzz {

// Every `from` in `s` becomes `to` (the text put in is not looked at again).
inline void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Connects to `port` on 127.0.0.1, sends `input`, ends the sending side and reads what comes back
// until the server closes or 3 seconds pass.
inline void exchange_over_loopback(std::uint16_t port, std::string_view input) {
  auto sock = core::net::connect_loopback(port);
  if (sock < 0) return;
  for (std::size_t sent = 0; sent < input.size();) {
    if (core::net::wait_writable(sock, std::chrono::milliseconds(500)) != core::net::Wait::Ready) break;
    auto n = core::net::send_some(sock, input.data() + sent, input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  core::net::shut_down_sending(sock);
  char buf[16384];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    if (core::net::wait_readable(sock, std::chrono::milliseconds(500)) != core::net::Wait::Ready) continue;
    if (core::net::receive_some(sock, buf, sizeof buf) <= 0) break;
  }
  core::net::close_socket(sock);
}

}  // namespace ostl::fuzz
