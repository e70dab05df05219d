/*
 * Turns a host into numeric address text and judges such text by its raw bytes. resolve_host and
 * is_local_address share no state: a caller passes each address of the first to the second. IPv4
 * bytes go straight to local_v4, while IPv6 bytes pass through local_v6, which hands an embedded
 * IPv4 address on to local_v4.
 */
#include "core/resolve.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace ostl::core::net {

namespace {

bool local_v4(const unsigned char* a) {
  const unsigned b0 = a[0], b1 = a[1];
  // The masks test ranges within the second byte: & 0xc0 == 64 takes 100.64 to 100.127, and & 0xf0
  // == 16 takes 172.16 to 172.31. From 224 up everything is multicast, reserved or broadcast.
  return b0 == 0 || b0 == 10 || b0 == 127 || (b0 == 100 && (b1 & 0xc0) == 64) || (b0 == 169 && b1 == 254) ||
         (b0 == 172 && (b1 & 0xf0) == 16) || (b0 == 192 && b1 == 168) || b0 >= 224;
}

bool local_v6(const unsigned char* a) {
  static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::array<unsigned char, 12> kNat64{0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::equal(kMapped.begin(), kMapped.end(), a) || std::equal(kNat64.begin(), kNat64.end(), a)) return local_v4(a + 12);
  if (std::all_of(a, a + 15, [](unsigned char c) { return c == 0; }) && a[15] <= 1) return true;  // :: and ::1
  if (std::all_of(a, a + 12, [](unsigned char c) { return c == 0; })) return local_v4(a + 12);  // IPv4-compatible
  if (a[0] == 0x20 && a[1] == 0x02) return local_v4(a + 2);  // 6to4
  // The 0x80 test on the second byte spans fe80 to feff, which joins link-local and site-local.
  return (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0x80) == 0x80) || a[0] == 0xff;
}

}  // namespace

bool is_local_address(std::string_view ip) {
  // inet_pton needs a terminated string, which a view doesn't promise.
  const std::string text(ip);
  unsigned char bytes[16] = {};
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return local_v4(bytes);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return local_v6(bytes);
  return true;
}

std::expected<std::vector<std::string>, std::string> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return std::unexpected(std::string(gai_strerror(rc)));
  }
  // Frees the resolver's list on every return below.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  std::vector<std::string> out;
  for (const addrinfo* p = found; p; p = p->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    if (p->ai_family == AF_INET) where = &reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
    else if (p->ai_family == AF_INET6) where = &reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr;
    if (!where || !inet_ntop(p->ai_family, where, text, sizeof text)) continue;
    if (std::ranges::find(out, std::string_view(text)) == out.end()) out.emplace_back(text);
  }
  if (out.empty()) return std::unexpected(std::string("no address"));
  return out;
}

std::string host_name() {
  char name[256] = {};
  // One byte is held back so that a cut-off name still ends in a zero.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace ostl::core::net
