// Fuzz target: discovery datagrams as the discovery thread reads them, then recorded in the peer
// list (first byte: the source address's last part, so that floods from one and from many occur).
#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "share/discovery.hpp"
#include "share/share.hpp"

using namespace ostl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static share::Share s;
  static std::int64_t now = 1'700'000'000;
  if (size == 0) return 0;
  const std::string source = fmt::format("192.168.1.{}", data[0]);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto hello = share::parse_hello(bytes)) (void)share::record_hello(s, *hello, source, now);
  now += data[0] % 7;
  (void)share::sweep_peers(s, now);
  return 0;
}
